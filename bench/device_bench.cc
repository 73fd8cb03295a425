// Cost of the device library's per-picture and per-event callbacks: picture
// forwarding to the video side beside a direct call of the same operation,
// and event formatting beside a bare snprintf of the same template. The load
// to carry is 64 connections at 30 pictures a second.
// Run: build/bin/device_bench 2>/dev/null (the program log goes to standard error)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bridge/page_event_sink.h"
#include "bridge/page_value.h"
#include "device/device_client.h"
#include "device/device_video.h"
#include "device/sdk_callbacks.h"

namespace {

// Counts calls of the operator new below from any thread. Callers take the difference around a
// measurement; relaxed order is enough because the number guards no other data.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Replaces the global operator new for the whole program, the device library's C++ allocations
// included. malloc(0) may return null, which would look like a failure here, so an empty request
// asks for one byte.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is the match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConnections = 64;
constexpr int kPicturesPerSecond = 30;

// Receives the pictures with almost no work of its own, so the measured time is the forwarding.
// Reading picture[0] and summing the arguments gives the call a result that main prints.
class CountingVideo : public cv::DeviceVideo {
 public:
  KevoHandle ConnMgr() const override { return 1; }
  int GetSelectedWin() const override { return 0; }
  void ShowLoading(int) override {}
  void CloseVideo(int) override {}
  int DisplayVideo(const std::uint8_t* picture, int width, int height, int flag, int window_index) override {
    sum_ += picture[0] + width + height + flag + window_index;
    return 0;
  }
  std::uint64_t sum_ = 0;
};

// Takes formatted events and keeps just their total length, so the event figures hold formatting
// and lookup but no delivery to a page.
class DiscardingSink : public cv::PageEventSink {
 public:
  void SendToPage(const std::string& text) override { bytes_ += text.size(); }
  std::uint64_t bytes_ = 0;
};

// Runs f for three rounds and returns the mean of the fastest, which drops rounds disturbed by
// other load. f sees indexes 0 to calls - 1 in each round, so it runs 3 * calls times.
template <typename F>
double NanosPerCall(int calls, F&& f) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) f(i);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
    if (ns < best) best = ns;
  }
  return best;
}

// At 100 ns a call, 64 * 30 calls a second take 192000 ns, or 0.0192% of a core. The allocations
// are divided by 3 * calls because NanosPerCall makes three rounds.
void Print(const char* what, double ns, std::uint64_t allocations, int calls) {
  const double load = ns * kConnections * kPicturesPerSecond / 1e9 * 100.0;
  std::printf("  %-44s %8.1f ns/call  %6.4f%% of a core at %d x %d/s  %.2f allocations/call\n", what, ns, load,
              kConnections, kPicturesPerSecond, static_cast<double>(allocations) / (3.0 * calls));
}

// Kept out of line so that the peer pays for a real call and the virtual dispatch, as a caller
// elsewhere would.
__attribute__((noinline)) void DirectDisplay(cv::DeviceVideo& video, const std::uint8_t* picture, int window) {
  video.DisplayVideo(picture, 352, 288, 0, window);
}

}  // namespace

int main() {
  SdkCallbackTable table{};
  cv::InstallSdkCallbacks(table);
  KEVO_V2_CreateConnectorManager(0, &table);
  CountingVideo video;
  DiscardingSink sink;
  cv::DeviceClient client(sink, video, table, [](std::string_view) {});
  void* context = cv::LoadTableContext(table);
  // One and a half bytes per pixel: 352 * 288 * 3 / 2 = 152064 bytes.
  std::vector<std::uint8_t> picture(352 * 288 * 3 / 2, 7);
  constexpr int kCalls = 2'000'000;

  std::printf("picture forwarding (%d connections, %d pictures/s each)\n", kConnections, kPicturesPerSecond);
  // Read after the set-up, whose own allocations must not be charged to the callback.
  std::uint64_t before = g_allocations.load();
  const double forward = NanosPerCall(kCalls, [&](int i) {
    table.OnDrawFrame(0, picture.data(), 0, 352, 288, 0, context, i % kConnections, 0);
  });
  Print("OnDrawFrame through the table", forward, g_allocations.load() - before, kCalls);
  before = g_allocations.load();
  const double direct = NanosPerCall(kCalls, [&](int i) { DirectDisplay(video, picture.data(), i % kConnections); });
  Print("direct DisplayVideo call (peer)", direct, g_allocations.load() - before, kCalls);

  // Events of connections that have records.
  for (int i = 0; i < kConnections; ++i) {
    // The ctx values run from 0 to 63, while the events below name the handles 1 to 64.
    cv::PageValue d = cv::PageValue::NewDictionary();
    d.Set("ctx", cv::PageValue::Int(i));
    client.Connect(d, i, 0, nullptr);
  }
  constexpr int kEvents = 300'000;
  std::printf("event formatting and sending (64 records to look up)\n");
  before = g_allocations.load();
  const double time_event = NanosPerCall(kEvents, [&](int i) {
    table.OnPlaybackUpdateTime(1, i, 0, 0, static_cast<KevoHandle>(1 + i % kConnections), context);
  });
  Print("OnPlaybackUpdateTime", time_event, g_allocations.load() - before, kEvents);
  before = g_allocations.load();
  const double first_event = NanosPerCall(kEvents, [&](int i) {
    table.OnFirstFrame(1, 0, 352, 288, static_cast<KevoHandle>(1 + i % kConnections), context);
  });
  Print("OnFirstFrame", first_event, g_allocations.load() - before, kEvents);
  char buffer[255];
  std::uint64_t bytes = 0;
  const double bare = NanosPerCall(kEvents, [&](int i) {
    bytes += static_cast<std::uint64_t>(
        std::snprintf(buffer, sizeof buffer, R"({"cmd":"OnPlaybackUpdateTime","handle":%u,"time":%d,"conn":%u,"usrdata":%d})",
                      1u, i, static_cast<unsigned>(1 + i % kConnections), i % kConnections));
  });
  // The 0 is passed in, not measured: this run does not read the allocation counter.
  Print("bare snprintf of the template (peer)", bare, 0, kEvents);
  // Printing the sums makes the measured work observable, so it cannot be optimised away.
  std::printf("  (checksums %llu %llu %llu)\n", static_cast<unsigned long long>(video.sum_),
              static_cast<unsigned long long>(sink.bytes_), static_cast<unsigned long long>(bytes));
  return 0;
}
