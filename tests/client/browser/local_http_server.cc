#include "tests/client/browser/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace cv::test {

LocalHttpServer::LocalHttpServer(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 16) == 0 &&
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
  thread_ = std::thread([this] { Serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);  // wakes the accept
  thread_.join();
  close(listener_);
  std::lock_guard<std::mutex> hold(lock_);
  for (std::thread& worker : workers_) worker.join();
}

void LocalHttpServer::Serve() {
  while (!stopping_) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A slow body must not hold up the page's other requests.
    timeval timeout = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::lock_guard<std::mutex> hold(lock_);
    workers_.emplace_back([this, fd] { Answer1(fd); });
  }
}

void LocalHttpServer::Answer1(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t start = request.find(' ');
  const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
  std::string path = start == std::string::npos || end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
  const std::size_t query = path.find('?');
  if (query != std::string::npos) path.resize(query);
  const auto it = answers_.find(path);
  std::string head;
  std::string body;
  int delay = 0;
  if (it == answers_.end()) {
    head = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  } else {
    body = it->second.body;
    delay = it->second.delay_ms_per_chunk;
    head = "HTTP/1.0 200 OK\r\n" + it->second.headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n";
  }
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  for (std::size_t sent = 0; sent < body.size() && !stopping_;) {
    const std::size_t chunk = std::min<std::size_t>(16384, body.size() - sent);
    if (send(fd, body.data() + sent, chunk, MSG_NOSIGNAL) <= 0) break;
    sent += chunk;
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  shutdown(fd, SHUT_WR);
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  close(fd);
}

}  // namespace cv::test
