/*
 * Runs connection threads and keeps each joinable handle until someone joins it. A handle enters
 * live at the start; when the body returns, Run moves it to ended, since a thread cannot join
 * itself, and reap or join_all collects it. One mutex guards both containers.
 */
#include "fennet/src/conn_threads.h"

#include <cerrno>
#include <new>

namespace {

struct Start {
  ArqConnThreads* threads;
  uint64_t key;
  void (*body)(void*);
  void* arg;
};

void* Run(void* p) {
  // Copied and freed before the body runs, so the allocation does not last as long as the
  // connection.
  Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  start.body(start.arg);
  std::lock_guard<std::mutex> lock(start.threads->mutex);
  auto it = start.threads->live.find(start.key);
  // Absent when the release has taken the handle to join it already.
  if (it != start.threads->live.end()) {
    start.threads->ended.push_back(it->second);
    start.threads->live.erase(it);
  }
  return nullptr;
}

}  // namespace

int arq_conn_threads_start(ArqConnThreads* threads, void (*body)(void*), void* arg, size_t stack_size) {
  // Held across the start, so that the new thread finds its handle when it ends.
  std::lock_guard<std::mutex> lock(threads->mutex);
  uint64_t key = threads->next_key++;
  auto* start = new (std::nothrow) Start{threads, key, body, arg};
  if (start == nullptr) return -ENOMEM;
  fennet::plat::ThreadOptions options;
  options.stack_size = stack_size;
  fennet::plat::ThreadHandle handle;
  int rc = fennet::plat::StartThread(&handle, Run, start, options);
  if (rc != 0) {
    // No thread exists to free it, so it is freed here.
    delete start;
    return rc;
  }
  threads->live[key] = handle;
  return 0;
}

void arq_conn_threads_reap(ArqConnThreads* threads) {
  std::vector<fennet::plat::ThreadHandle> ended;
  {
    std::lock_guard<std::mutex> lock(threads->mutex);
    // The handles are taken out under the lock but joined after it, so starting and ending threads
    // are not held up.
    ended.swap(threads->ended);
  }
  for (auto& handle : ended) fennet::plat::JoinThread(&handle);
}

void arq_conn_threads_join_all(ArqConnThreads* threads) {
  std::vector<fennet::plat::ThreadHandle> all;
  {
    std::lock_guard<std::mutex> lock(threads->mutex);
    all.swap(threads->ended);
    // Running threads are joined too. Clearing live keeps them from adding their handles to ended
    // as well, and the joins must come after the unlock because each ending thread needs this
    // mutex.
    for (auto& [key, handle] : threads->live) all.push_back(handle);
    threads->live.clear();
  }
  for (auto& handle : all) fennet::plat::JoinThread(&handle);
}
