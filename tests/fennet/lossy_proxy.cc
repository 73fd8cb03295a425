/*
 * Relays UDP datagrams between one client and one server on loopback, on a thread of its own. The
 * loop first sends queued datagrams whose delay has passed, then reads both sockets and drops or
 * queues what came in. The client's port is learnt from its own traffic, so nothing can go back to
 * it before it has sent something. The stop flag and the drop count are atomic because other
 * threads use them.
 */
#include "tests/fennet/lossy_proxy.h"

#include <chrono>
#include <queue>
#include <string>
#include <vector>

#include "fennet/plat/env.h"

namespace kcp_test {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

struct Pending {
  std::chrono::steady_clock::time_point due;
  uint64_t order;
  bool to_server;
  std::string bytes;
  // Used with std::greater, this puts the earliest datagram on top of the queue; equal times fall
  // back to arrival order.
  bool operator>(const Pending& o) const { return due != o.due ? due > o.due : order > o.order; }
};

}  // namespace

LossyProxy::LossyProxy(uint16_t server_port, LossyLink to_server, LossyLink to_client, uint32_t seed)
    : front_(kLoopback),
      back_(kLoopback),
      server_port_(server_port),
      to_server_(to_server),
      to_client_(to_client),
      random_(seed) {
  // Started in the body, when all the members the thread uses have been initialised.
  thread_ = std::thread([this] { Run(); });
}

LossyProxy::~LossyProxy() {
  stop_ = true;
  // The thread must end before the sockets it uses are destroyed. Datagrams still queued are
  // discarded.
  thread_.join();
}

void LossyProxy::Run() {
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
  uint16_t client_port = 0;
  int seen_to_server = 0, seen_to_client = 0;
  uint64_t order = 0;
  std::uniform_real_distribution<double> chance(0, 1);
  while (!stop_.load()) {
    auto now = std::chrono::steady_clock::now();
    while (!pending.empty() && pending.top().due <= now) {
      const Pending& p = pending.top();
      if (p.to_server) {
        back_.SendTo(p.bytes, kLoopback, server_port_);
      } else if (client_port != 0) {
        front_.SendTo(p.bytes, kLoopback, client_port);
      }
      // Popped only after sending, because p refers to the queue's top element.
      pending.pop();
    }
    fennet::WaitItem items[2] = {{front_.fd(), fennet::kWaitRead, 0},
                                 {back_.fd(), fennet::kWaitRead, 0}};
    // The wait has to be short, as due datagrams and the stop flag are looked at only between
    // waits.
    if (fennet::Env::Default()->Wait(items, 2, 1) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((items[i].ready & fennet::kWaitRead) == 0) continue;
      bool to_server = i == 0;
      std::string bytes;
      uint16_t from_port = 0;
      UdpSocket& sock = to_server ? front_ : back_;
      while (sock.Receive(&bytes, nullptr, &from_port, 0)) {
        if (to_server) client_port = from_port;
        const LossyLink& link = to_server ? to_server_ : to_client_;
        int& seen = to_server ? seen_to_server : seen_to_client;
        // With drop_first at 3, counts 0, 1 and 2 are dropped without a random draw, and the
        // fourth datagram is the first to face the loss chance.
        if (seen++ < link.drop_first || chance(random_) < link.loss) {
          ++dropped_;
          continue;
        }
        int delay = link.max_delay_ms > 0
                        ? std::uniform_int_distribution<int>(0, link.max_delay_ms)(random_)
                        : 0;
        pending.push(Pending{std::chrono::steady_clock::now() + std::chrono::milliseconds(delay),
                             order++, to_server, bytes});
      }
    }
  }
}

}  // namespace kcp_test
