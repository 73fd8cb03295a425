/*
 * Plays the network from two lists in memory: receives take from the front of incoming_, and sends
 * append to sent_ until TakeSent empties it.
 */
#include "fennet/plat/scripted_env.h"

#include <cerrno>
#include <cstring>

namespace fennet {

std::vector<ScriptedEnv::Datagram> ScriptedEnv::TakeSent() {
  std::vector<Datagram> out;
  out.swap(sent_);
  return out;
}

int ScriptedEnv::LocalEndpoint(Socket, Ipv4Endpoint* out) {
  *out = Ipv4Endpoint{0x0A000001, 4000};
  return 0;
}

int ScriptedEnv::SendTo(Socket, const void* data, size_t len, Ipv4Endpoint to) {
  // Past the limit a send still reports full success, so the library behaves the same.
  if (sent_.size() < kSentKept) {
    sent_.push_back({to, std::string(static_cast<const char*>(data), len)});
  }
  return static_cast<int>(len);
}

int ScriptedEnv::RecvFrom(Socket, void* buf, size_t cap, Ipv4Endpoint* from, bool* truncated) {
  if (incoming_.empty()) return -EAGAIN;
  Datagram d = std::move(incoming_.front());
  incoming_.pop_front();
  // As on a real socket, the part beyond cap is lost, because the datagram has already left the
  // queue.
  size_t n = d.bytes.size() < cap ? d.bytes.size() : cap;
  std::memcpy(buf, d.bytes.data(), n);
  if (from != nullptr) *from = d.peer;
  if (truncated != nullptr) *truncated = d.bytes.size() > cap;
  return static_cast<int>(n);
}

int ScriptedEnv::Wait(WaitItem* items, int count, int timeout_ms) {
  int found = 0;
  for (int i = 0; i < count; ++i) {
    items[i].ready = (items[i].want & kWaitRead) && !incoming_.empty() ? uint32_t{kWaitRead} : 0u;
    found += items[i].ready != 0;
  }
  // A zero or negative timeout returns 0 without moving the clock, so even an endless wait comes
  // back.
  if (found == 0 && timeout_ms > 0) now_ += static_cast<uint32_t>(timeout_ms);
  return found;
}

}  // namespace fennet
