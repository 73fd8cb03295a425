// A context on loopback for the KCP tests, with every callback recorded, and helpers
// that wait for a condition with a generous deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fennet.h"
#include "fennet/plat/env.h"
#include "fennet/src/settings.h"

namespace kcp_test {

constexpr uint32_t kLoopback = 0x7F000001;

ArqSettings LoopbackSettings();
ArqAddr Ipv4(uint32_t host_order);

struct Event {
  int code;
  ArqConnInfo info;
};

struct Message {
  std::string data;
  ArqConnInfo info;
};

// Polls pred every few milliseconds until it holds; false after the deadline.
bool Eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds deadline = std::chrono::seconds(20));

class KcpPeer {
 public:
  // on_message runs in the receive callback, after the message is recorded.
  explicit KcpPeer(uint8_t mode = 0, const ArqSettings& settings = LoopbackSettings(),
                   fennet::Env* env = nullptr, uint16_t port = 0,
                   std::function<void(KcpPeer&, const Message&)> on_message = nullptr);
  ~KcpPeer();
  KcpPeer(const KcpPeer&) = delete;
  KcpPeer& operator=(const KcpPeer&) = delete;

  ArqContext* ctx() const { return ctx_.load(); }
  // The port the shared UDP socket is bound to.
  uint16_t port() const { return port_; }
  // Releases the context now (the destructor then does nothing).
  void Release();

  std::vector<Event> Events();
  // Events of one code for one id.
  int CountEvents(int code, uint32_t id);
  std::vector<Message> MessagesOf(uint32_t id);
  std::vector<Message> RawDatagrams();

  // Waits until pred (called under the peer's lock) holds; false after the deadline.
  bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline =
                                                         std::chrono::seconds(20));
  bool WaitForEvent(int code, uint32_t id, int count = 1);
  bool WaitForMessages(uint32_t id, size_t count);
  // Waits until every segment this side sent on id has been acknowledged, so that the link
  // is quiet before a once-sent control message (the close) goes out.
  bool WaitUntilAcked(uint32_t id);

 private:
  static int OnRecv(const char* data, int len, const ArqConnInfo* info, void* user);
  static int OnEvent(int code, const ArqConnInfo* info, void* user);

  const std::function<void(KcpPeer&, const Message&)> on_message_;
  std::atomic<ArqContext*> ctx_{nullptr};
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::map<uint32_t, std::vector<Message>> messages_;
  std::vector<Message> raw_;
};

}  // namespace kcp_test
