// Tells a run of back-to-back sends on one stream connection from sparse ones. While
// sends follow each other closely the socket may hold a small message until the peer
// has acknowledged the earlier ones, so that a run shares segments instead of costing
// both ends a segment and a wake-up per message; sparse messages, and the first ones
// of a run, leave at once. Used under the connection's send mutex.
#pragma once

#include <cstdint>

namespace fennet {

class SendBurst {
 public:
  // Sends in a row, each starting within the gap after the previous one ended, before
  // the socket may hold messages.
  static constexpr int kRunLength = 8;

  // A send starts at now (any steady count); gap is the longest pause, in the same
  // unit, that still counts as back to back. Whether this send may be held.
  bool Begin(int64_t now, int64_t gap) {
    run_ = ended_ && now - last_end_ <= gap ? run_ + 1 : 0;
    return run_ >= kRunLength;
  }
  void End(int64_t now) {
    ended_ = true;
    last_end_ = now;
  }

 private:
  bool ended_ = false;
  int64_t last_end_ = 0;
  int run_ = 0;
};

}  // namespace fennet
