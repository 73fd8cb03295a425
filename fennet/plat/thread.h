// Threads of the library: service threads (joined at release) and detached
// per-connection threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fennet::plat {

struct ThreadHandle {
  uint64_t value = 0;
  bool started = false;
};

struct ThreadOptions {
  // Ask for the real-time round-robin policy at priority 1; when the system refuses
  // (ordinary users), the thread runs with the default policy instead.
  bool realtime = false;
  size_t stack_size = 0;  // 0: the default
  bool detached = false;
};

// 0, or minus an error number (nothing started).
int StartThread(ThreadHandle* handle, void* (*body)(void*), void* arg,
                const ThreadOptions& options);
// Waits for a started, joinable thread to end; a handle never started is ignored.
void JoinThread(ThreadHandle* handle);

}  // namespace fennet::plat
