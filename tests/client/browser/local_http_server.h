// A small HTTP/1.0 server on 127.0.0.1 for the browser tests: fixed answers
// by path. Serves on a thread of its own until destroyed.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv::test {

class LocalHttpServer {
 public:
  struct Answer {
    std::string headers;  // extra header lines, each ending in "\r\n"
    std::string body;
    int delay_ms_per_chunk = 0;  // the body goes out in 16 KiB chunks, spaced so
  };

  // `answers` by path ("/page.html"); any other path gets 404.
  explicit LocalHttpServer(std::map<std::string, Answer> answers);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve();
  void Answer1(int fd);

  const std::map<std::string, Answer> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::thread> workers_;  // guarded by lock_
};

}  // namespace cv::test
