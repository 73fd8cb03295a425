// LAN device discovery: "searchdev" starts three search threads that send the
// search requests to their targets and forward every reply to the page as an
// "OnSearchDev" event. SearchDev returns at once; a search runs about 30 s.
// SearchDev is called from the dispatcher thread; events are sent from the
// search threads. Failures are log lines; a target that cannot be set up is
// skipped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/page_event_sink.h"
#include "services/discovery_protocol.h"
#include "services/sized_thread.h"

class CDevSearch {
 public:
  struct Options {
    cv::DiscoveryTiming timing;
    std::function<std::string()> local_ip;  // default: cv::GetLocalIp
    std::function<std::vector<cv::SearchThreadPlan>(const std::string& local_ip)> plan;  // default: the real targets
  };

  // The process's discovery object, made on first call.
  static CDevSearch* GetInstance();

  explicit CDevSearch(Options options = {});
  // Stops and joins every search thread.
  ~CDevSearch();
  CDevSearch(const CDevSearch&) = delete;
  CDevSearch& operator=(const CDevSearch&) = delete;

  // Nothing to start for POSIX sockets; true.
  bool InitSocket();

  // Makes client the receiver of every later event (also of searches still
  // running) and starts the three search threads. A null client is logged
  // and ignored.
  void SearchDev(std::shared_ptr<cv::PageEventSink> client);

  // Waits for every search thread to end by itself.
  void WaitIdle();

  // Ends every search early and joins the threads; later searches start
  // normally again.
  void Shutdown();

 private:
  struct Worker {
    cv::SizedThread thread;
    std::atomic<bool> done{false};
  };

  void RunPlan(const char* name, bool needs_local_ip, int plan_index);
  int multicastSearchDevImp(const cv::SearchTarget& target);
  int SearchDevImp(const cv::SearchTarget& target);
  void RunTarget(int fd, const cv::SearchTarget& target, bool multicast);
  void SendSearchDevResult(std::string_view reply, int protocol_type, const char* sender);
  bool SleepUnlessStopped(int ms);
  void ReapFinished();  // REQUIRES: workers_lock_ held

  const Options options_;
  std::atomic<bool> stopping_{false};
  std::mutex stop_lock_;
  std::condition_variable stop_wake_;

  std::mutex client_lock_;
  std::shared_ptr<cv::PageEventSink> client_;  // guarded by client_lock_

  std::mutex workers_lock_;
  std::list<std::unique_ptr<Worker>> workers_;  // guarded by workers_lock_
};
