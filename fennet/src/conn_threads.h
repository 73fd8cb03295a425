// The connection threads of a context: each stream connection with a thread of its own
// reads on one. They are joinable, so that the release can wait for every one of
// them; a thread that ends puts its handle aside and the stream service thread joins it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "fennet/plat/thread.h"

struct ArqConnThreads {
  std::mutex mutex;  // guards the members below
  std::map<uint64_t, fennet::plat::ThreadHandle> live;
  std::vector<fennet::plat::ThreadHandle> ended;
  uint64_t next_key = 0;
};

// Starts body(arg) on a new thread with the given stack size. 0, or minus an error number
// (nothing started). Any thread.
int arq_conn_threads_start(ArqConnThreads* threads, void (*body)(void*), void* arg, size_t stack_size);
// Joins the threads that have ended. Any thread but a connection thread.
void arq_conn_threads_reap(ArqConnThreads* threads);
// Joins every thread, waiting for those still running. REQUIRES: nothing starts new
// ones meanwhile, and whatever they wait on has been woken.
void arq_conn_threads_join_all(ArqConnThreads* threads);
