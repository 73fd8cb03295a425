// The KCP engine alone: two engines over the in-memory link with the library's
// connection settings, messages per second of CPU time, beside a plain in-memory copy
// of the same bytes measured in the same run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fennet/kcp_link_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Messages per second through the engines, and the virtual seconds the transfer took.
double EngineRate(size_t size, double loss, int count, double* virtual_seconds) {
  fennet::test::LinkOptions options;
  options.loss = loss;
  options.delay_ms = 5;
  options.jitter_ms = 2;
  options.seed = 42;
  fennet::test::KcpLinkSim sim(options);
  sim.UseConnectionSettings();
  std::string message(size, 'k');
  std::vector<char> buffer(1 << 20);
  int sent = 0, received = 0;
  uint32_t start_virtual = sim.now();
  auto start = Clock::now();
  while (received < count) {
    while (sent < count && kcp_get_waitsnd(sim.a()) < 4096) {
      kcp_send(sim.a(), message.data(), static_cast<int>(size), 0);
      ++sent;
    }
    sim.Advance(1);
    while (kcp_recv(sim.b(), buffer.data(), static_cast<int>(buffer.size())) >= 0) ++received;
  }
  double elapsed = Seconds(start);
  *virtual_seconds = (sim.now() - start_virtual) / 1000.0;
  return count / elapsed;
}

double CopyRate(size_t size, int count) {
  std::string message(size, 'k');
  std::vector<char> buffer(size + 1);
  volatile char sink = 0;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    message[0] = static_cast<char>(i);
    std::memcpy(buffer.data(), message.data(), size);
    sink = sink + buffer[size / 2];
  }
  return count / Seconds(start);
}

}  // namespace

int main() {
  struct Case {
    size_t size;
    int count;
  };
  const Case cases[] = {{64, 200000}, {446, 100000}, {113730, 400}};
  std::printf("%-8s %-5s %14s %14s %12s %10s\n", "bytes", "loss", "kcp msg/s", "copy msg/s",
              "copy/kcp", "virtual s");
  for (const Case& c : cases) {
    for (double loss : {0.0, 0.05}) {
      double virtual_seconds = 0;
      double kcp = EngineRate(c.size, loss, c.count, &virtual_seconds);
      double copy = CopyRate(c.size, c.count * 20);
      std::printf("%-8zu %4.0f%% %13.0f %14.0f %12.1f %10.2f\n", c.size, loss * 100, kcp, copy,
                  copy / kcp, virtual_seconds);
    }
  }
  return 0;
}
