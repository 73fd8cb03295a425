// A platform with no network and no clock of its own, for driving the UDP service
// from one thread: datagrams that the test queues arrive on every UDP socket, what the
// library sends is kept for the test to read, and time moves only when the test
// advances it or the library sleeps. Not for use from several threads.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "fennet/plat/env.h"

namespace fennet {

class ScriptedEnv final : public Env {
 public:
  struct Datagram {
    Ipv4Endpoint peer;  // the sender of a queued datagram, the receiver of a sent one
    std::string bytes;
  };

  void Queue(Ipv4Endpoint from, std::string bytes) { incoming_.push_back({from, std::move(bytes)}); }
  std::vector<Datagram> TakeSent();
  size_t SentCount() const { return sent_.size(); }
  void Advance(uint32_t ms) { now_ += ms; }

  uint32_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override { now_ += ms; }
  int OpenUdp() override { return next_socket_++; }
  int OpenTcp(bool) override { return -97; }  // EAFNOSUPPORT: no streams here
  void SetBufferSizes(Socket, int) override {}
  int SetNonBlocking(Socket) override { return 0; }
  int Bind(Socket, Ipv4Endpoint) override { return 0; }
  int Connect(Socket, Ipv4Endpoint) override { return 0; }
  int LocalEndpoint(Socket, Ipv4Endpoint* out) override;
  int SendTo(Socket s, const void* data, size_t len, Ipv4Endpoint to) override;
  int RecvFrom(Socket s, void* buf, size_t cap, Ipv4Endpoint* from, bool* truncated) override;
  void Shutdown(Socket) override {}
  void Close(Socket) override {}
  // Every UDP socket is readable while a datagram is queued; a wait that finds nothing
  // takes its whole timeout.
  int Wait(WaitItem* items, int count, int timeout_ms) override;

  // Sent datagrams beyond this many are counted but not kept.
  static constexpr size_t kSentKept = 4096;

 private:
  uint32_t now_ = 1000;
  int next_socket_ = 3;
  std::deque<Datagram> incoming_;
  std::vector<Datagram> sent_;
};

}  // namespace fennet
