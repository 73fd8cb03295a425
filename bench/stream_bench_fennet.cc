/*
 * Drives Fennet contexts as server or client and turns their callbacks into counts and round-trip
 * times. Server and Client pass the object itself as the callbacks' user pointer, so OnRecv and
 * OnEvent can reach its state. A client calls Connect before SendFromEach or PingPong, since both
 * address connections by the ids given there. What OnRecv does with a message depends on the mode:
 * echo it, continue a ping-pong, or count it.
 */
#include "bench/stream_bench_fennet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace bench {

namespace {

// A TCP port nobody listens on right now (the listening context takes it next).
uint16_t FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  socklen_t len = sizeof sa;
  uint16_t port = 0;
  // Binding port 0 lets the kernel pick a free port, which getsockname reads back. If either call
  // fails the result is 0.
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  close(s);
  return port;
}

ArqAddr Loopback() {
  ArqAddr addr{};
  addr.family = ARQ_FAMILY_IPV4;
  addr.address.ipv4 = INADDR_LOOPBACK;
  return addr;
}

}  // namespace

std::unique_ptr<FennetEnd> FennetEnd::Server(bool thread_per_conn, bool echo) {
  std::unique_ptr<FennetEnd> end(new FennetEnd);
  end->echo_ = echo;
  end->port_ = FreePort();
  uint8_t mode = ARQ_MODE_LISTEN | ARQ_MODE_EPHEMERAL_UDP | (thread_per_conn ? ARQ_MODE_THREAD_PER_CONN : 0);
  // The object lives on the heap, so the pointer given to the callbacks stays valid when the
  // unique_ptr is moved to the caller.
  end->ctx_ = arq_create(mode, end->port_, OnRecv, OnEvent, end.get());
  if (end->ctx_ == nullptr) return nullptr;
  return end;
}

std::unique_ptr<FennetEnd> FennetEnd::Client() {
  std::unique_ptr<FennetEnd> end(new FennetEnd);
  end->ctx_ = arq_create(0, 0, OnRecv, OnEvent, end.get());
  if (end->ctx_ == nullptr) return nullptr;
  return end;
}

FennetEnd::~FennetEnd() { arq_release(ctx_.load()); }

bool FennetEnd::Connect(uint16_t port, int conns, Framing framing) {
  conns_ = conns;
  for (int i = 1; i <= conns; ++i) {
    int r = framing == Framing::kHeader ? arq_add_conn(ctx_, static_cast<uint32_t>(i), Loopback(), port, 1)
                                        : arq_add_conn_v3(ctx_, static_cast<uint32_t>(i), Loopback(), port, 1, 10, nullptr);
    if (r != 0) return false;
  }
  return true;
}

bool FennetEnd::WaitConnections(int n) {
  for (int waited = 0; opened_.load() < n; ++waited) {
    // Gives up after about 10000 sleeps of a millisecond, so roughly 10 s or somewhat more.
    if (waited > 10000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool FennetEnd::SendFromEach(size_t size, int count) {
  std::vector<char> msg(size, 'x');
  std::atomic<bool> ok{true};
  std::vector<std::thread> senders;
  for (int i = 1; i <= conns_; ++i) {
    senders.emplace_back([&, i] {
      for (int k = 0; k < count; ++k) {
        // A failed send ends only this connection's thread; the others go on, and the shared flag
        // makes the result false after the joins.
        if (arq_send(ctx_, static_cast<uint32_t>(i), msg.data(), static_cast<int>(size)) < 0) {
          ok = false;
          return;
        }
      }
    });
  }
  for (std::thread& t : senders) t.join();
  return ok;
}

std::vector<double> FennetEnd::PingPong(size_t size, int rounds) {
  ping_msg_.assign(size, 'p');
  rtt_.clear();
  // Room for all rounds is reserved up front so that growing the vector does not add to a measured
  // round trip.
  rtt_.reserve(static_cast<size_t>(rounds));
  rounds_ = rounds;
  ping_done_.Reset(1);
  // Set after the rest of the ping state, because OnRecv starts using that state as soon as it
  // sees the flag.
  ping_ = true;
  sent_at_ = Clock::now();
  arq_send(ctx_, 1, ping_msg_.data(), static_cast<int>(size));
  bool done = ping_done_.Wait(kRunLimitSeconds);
  ping_ = false;
  if (!done) return {};
  return rtt_;
}

int FennetEnd::OnRecv(const char* data, int len, const ArqConnInfo* info, void* user) {
  auto* end = static_cast<FennetEnd*>(user);
  if (end->echo_) {
    arq_send(end->ctx_, info->id, data, len);
  } else if (end->ping_) {
    end->rtt_.push_back(std::chrono::duration<double, std::micro>(Clock::now() - end->sent_at_).count());
    // The last round trip releases the waiter in PingPong instead of sending again, so exactly
    // rounds_ times are recorded.
    if (static_cast<int>(end->rtt_.size()) == end->rounds_) {
      end->ping_done_.Count();
    } else {
      end->sent_at_ = Clock::now();
      arq_send(end->ctx_, info->id, end->ping_msg_.data(), static_cast<int>(end->ping_msg_.size()));
    }
  } else {
    end->messages_.Count();
  }
  return 0;
}

int FennetEnd::OnEvent(int code, const ArqConnInfo*, void* user) {
  if (code == ArqConnSuccss) static_cast<FennetEnd*>(user)->opened_.fetch_add(1);
  return 0;
}

}  // namespace bench
