// A context over the scripted platform with no threads of its own: the test runs the
// UDP service's two passes itself, so every step is deterministic.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "fennet/plat/scripted_env.h"
#include "fennet/src/connection.h"
#include "fennet/src/context.h"
#include "fennet/src/control_format.h"
#include "fennet/src/kcp_format.h"
#include "fennet/src/udp_service.h"
#include "tests/fennet/kcp_segments.h"

namespace kcp_test {

// Collects what the context reports; the user pointer is the Recorded itself. There is no lock, so
// the callbacks have to come on the thread that reads the vectors, as they do when the test runs
// the passes.
struct Recorded {
  std::vector<std::pair<int, ArqConnInfo>> events;
  std::vector<std::pair<std::string, ArqConnInfo>> messages;
  static int OnRecv(const char* data, int len, const ArqConnInfo* info, void* user) {
    // Payload and info are copied, so an entry stays valid whatever happens to the pointers after
    // the callback returns.
    static_cast<Recorded*>(user)->messages.emplace_back(std::string(data, static_cast<size_t>(len)), *info);
    return 0;
  }
  static int OnEvent(int code, const ArqConnInfo* info, void* user) {
    static_cast<Recorded*>(user)->events.emplace_back(code, *info);
    return 0;
  }
};

class ScriptedContext {
 public:
  // Fills the context's fields directly and starts no thread. The context keeps pointers to env_
  // and log_, so a ScriptedContext cannot be copied.
  explicit ScriptedContext(const ArqSettings& settings, int recv_size = 1 << 20) {
    ctx_ = new ArqContext;
    ctx_->env = &env_;
    ctx_->settings = settings;
    ctx_->recv_cb = Recorded::OnRecv;
    ctx_->event_cb = Recorded::OnEvent;
    ctx_->user = &log_;
    ctx_->run_count = 1;
    ctx_->kcp_buf_len = recv_size;
    // The allocation and kcp_buf_len must state the same size; both come from recv_size.
    ctx_->kcp_buf = static_cast<char*>(std::malloc(static_cast<size_t>(recv_size)));
    ctx_->conns = arq_conn_table_new();
    ctx_->udp_sock = env_.OpenUdp();
  }
  // Members are destroyed after this body, so env_ and log_ still exist while the context is
  // released.
  ~ScriptedContext() { arq_context_release(ctx_); }
  ScriptedContext(const ScriptedContext&) = delete;
  ScriptedContext& operator=(const ScriptedContext&) = delete;

  ArqContext* ctx() { return ctx_; }
  fennet::ScriptedEnv& env() { return env_; }
  Recorded& log() { return log_; }

  // One turn of the service thread.
  void Turn() {
    // Input is taken in first, so the KCP pass already works with what this turn received.
    arq_udp_recv_all(ctx_);
    arq_kcp_service(ctx_);
    env_.SleepMs(1);
  }

  // The lock covers the lookup only; the pointer is used after it is dropped. The table's key is
  // signed: 0xFFFFFFFE is looked up as -2.
  ArqConnection* Find(uint32_t id) {
    std::lock_guard<std::mutex> lock(ctx_->mutex);
    return static_cast<ArqConnection*>(hashmap_find(ctx_->conns, static_cast<int32_t>(id)));
  }
  int TableSize() {
    std::lock_guard<std::mutex> lock(ctx_->mutex);
    return ctx_->conns->keys->count;
  }

 private:
  fennet::ScriptedEnv env_;
  Recorded log_;
  ArqContext* ctx_;
};

// The id appears twice, as the segment's conv and inside the hello.
inline std::string HelloSegment(const ArqSettings& s, uint32_t conv, uint32_t sn = 0) {
  char hello[control_format::kHelloSize];
  control_format::PutHello(hello, s.connect_token, conv);
  return KcpSegment(conv, kcp_format::kCmdPush, sn, 0, std::string(hello, sizeof hello));
}


}  // namespace kcp_test
