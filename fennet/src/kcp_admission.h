// The bounds of the UDP service against a flooding or hostile peer: how many records a
// context and one source address may hold, how fast hellos may make new records, and
// how much received data may wait unread in the engines. Each bound is a setting.
// REQUIRES for every function: the context mutex held.
#pragma once

#include <cstdint>
#include <unordered_map>

struct ArqContext;
struct ArqConnection;

struct ArqKcpAdmission {
  std::unordered_map<uint32_t, int> incoming_per_addr;  // peer IPv4 -> incoming records
  uint32_t window_start_ms = 0;  // the current second of the new-record rate
  int window_count = 0;
  int64_t unread_bytes = 0;  // memory of the segments every engine holds, not yet handed out
};

// May a hello from addr make a new incoming record now? Counts it when so.
bool arq_kcp_admit_locked(ArqContext* ctx, uint32_t addr, uint32_t now);
// The new record now stands in the table under its source address.
void arq_kcp_count_incoming_locked(ArqContext* ctx, ArqConnection* conn);
// May a datagram be fed to this record? False when the context's unread data is over
// its bound and this record holds more than its share.
bool arq_kcp_may_feed_locked(ArqContext* ctx, const ArqConnection* conn);
// Brings the context's unread count up to date after the record's engine changed.
void arq_kcp_account_locked(ArqContext* ctx, ArqConnection* conn);
// The record leaves the table: its counts go.
void arq_kcp_forget_locked(ArqContext* ctx, ArqConnection* conn);
