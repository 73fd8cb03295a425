#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <compare>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "base/base64.h"
#include "base/json_file.h"
#include "services/dev_search.h"
#include "services/local_address.h"
#include "tests/services/fake_device.h"
#include "tests/support/poll.h"
#include "tests/services/netns.h"

namespace {

using cv::test::kDeviceIpA;
using cv::test::kDeviceIpB;
using cv::test::kSearcherIp;
using cv::test::PeerNamespace;
using cv::test::RunShell;

class RecordingSink : public cv::PageEventSink {
 public:
  void SendToPage(const std::string& event) override {
    std::lock_guard lock(lock_);
    events_.push_back(event);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> events_;
};

struct Event {
  int protocol_type;
  std::string source;
  std::string reply;  // decoded
  auto operator<=>(const Event&) const = default;
};

std::map<Event, int> CountEvents(const std::vector<std::string>& texts) {
  std::map<Event, int> counts;
  for (const std::string& text : texts) {
    const auto event = cv::ParseJsonObject(text);
    EXPECT_TRUE(event) << text;
    if (!event) continue;
    EXPECT_EQ((*event)["cmd"].asString(), "OnSearchDev");
    ++counts[{(*event)["protocolType"].asInt(), (*event)["srcIP"].asString(),
              CBase64().Decode((*event)["result"].asString())}];
  }
  return counts;
}

CDevSearch::Options FastOptions() {
  CDevSearch::Options options;
  options.timing.receive_window_ms = 600;
  options.timing.repeat_tick_ms = 10;
  options.timing.repeat_every_ms = 80;
  options.timing.repeat_for_ms = 900;
  options.timing.end_pause_ms = 7;
  return options;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

class DiscoveryInNamespaces : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = cv::test::OwnNetnsProblem(); !why.empty()) GTEST_SKIP() << why;
  }

  // The searching namespace (this one) and the device's, joined by a veth
  // pair; the default route leads through it, so that multicast and both
  // broadcasts have a way out.
  void StartDevice() {
    std::string why;
    if (!device_.Start(cv::test::RunFakeDevice, &why)) GTEST_SKIP() << why;
    if (!RunShell("ip link add " + std::string(cv::test::kSearcherLink) + " type veth peer name " +
             cv::test::kDeviceLink + " netns " + std::to_string(device_.pid()))) {
      GTEST_SKIP() << "cannot make a veth pair";
    }
    ASSERT_TRUE(RunShell("ip addr add " + std::string(kSearcherIp) + "/16 dev cvs0 && ip link set cvs0 up && "
                    "ip route add default dev cvs0"));
    device_.Go();
    ASSERT_EQ(device_.ReadLine(), "READY");
  }

  // Tests of one run share this namespace; the pair goes with its device.
  void TearDown() override {
    device_.Stop();
    RunShell("ip link del " + std::string(cv::test::kSearcherLink));
  }

  PeerNamespace device_;
};

TEST_F(DiscoveryInNamespaces, LocalAddressIsTheFirstInterfaceUp) {
  EXPECT_EQ(cv::GetLocalIp(), "");  // only loopback so far
  StartDevice();
  if (IsSkipped()) return;
  EXPECT_EQ(cv::GetLocalIp(), kSearcherIp);
}

TEST_F(DiscoveryInNamespaces, FakeDeviceAnswersEveryTarget) {
  StartDevice();
  if (IsSkipped() || HasFatalFailure()) return;
  auto sink = std::make_shared<RecordingSink>();
  {
    CDevSearch search(FastOptions());
    search.SearchDev(sink);
    search.WaitIdle();
  }
  int status = -1;
  const std::string report = device_.Stop(&status);
  EXPECT_EQ(status, 0);

  // What the device saw: 15 requests per target, the first three of a
  // broadcast target without the final zero; multicast ones with a
  // time-to-live of 250.
  std::map<std::string, int> seen;
  std::map<std::string, std::set<std::string>> ttls;  // by destination
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t last = line.rfind(' ');
    ASSERT_NE(last, std::string::npos) << line;
    ++seen[line.substr(0, last)];
    ttls[line.substr(4, line.find(' ', 4) - 4)].insert(line.substr(last + 1));
  }
  for (const char* group : {"239.255.255.250", "234.2.2.2"}) {
    EXPECT_EQ(ttls[group], std::set<std::string>{"250"}) << group;
  }
  const std::string hds(cv::kHdsRequest);
  const std::string hds_zero = hds + std::string(1, '\0');
  const std::string legacy(cv::kLegacyRequest);
  const std::string legacy_zero = legacy + std::string(1, '\0');
  std::map<std::string, int> expected;
  for (const char* port : {"8002", "18002"}) {
    expected["REQ 239.255.255.250 " + std::string(port) + " " + Hex(hds_zero)] = 15;
    expected["REQ 234.2.2.2 " + std::string(port) + " " + Hex(hds_zero)] = 15;
    expected["REQ 10.77.255.255 " + std::string(port) + " " + Hex(hds)] = 3;
    expected["REQ 10.77.255.255 " + std::string(port) + " " + Hex(hds_zero)] = 12;
  }
  expected["REQ 255.255.255.255 9013 " + Hex(legacy)] = 3;
  expected["REQ 255.255.255.255 9013 " + Hex(legacy_zero)] = 12;
  EXPECT_EQ(seen, expected);

  // What the page saw: each device's replies with its own address, cut at
  // the zero byte; the searcher's own requests; never the over-long reply.
  const std::map<Event, int> events = CountEvents(sink->events());
  std::set<Event> kinds;
  for (const auto& [event, count] : events) {
    kinds.insert(event);
    // One device reply per request of a target; the searcher's own requests
    // of all its HDS targets read alike.
    EXPECT_LE(count, event.source == kSearcherIp ? 6 * 15 : 15) << event.source << " " << event.reply.substr(0, 40);
  }
  std::set<Event> wanted;
  for (const auto& [port, type] : {std::pair{8002, 0}, std::pair{18002, 0}, std::pair{9013, 1}}) {
    const std::vector<std::string> destinations =
        port == 9013 ? std::vector<std::string>{"255.255.255.255"}
                     : std::vector<std::string>{"239.255.255.250", "234.2.2.2", "10.77.255.255"};
    for (const std::string& destination : destinations) {
      wanted.insert({type, kDeviceIpA, cv::test::FakeReplyText('A', port, destination)});
      wanted.insert({type, kDeviceIpB, cv::test::FakeReplyText('B', port, destination)});
    }
  }
  wanted.insert({0, kSearcherIp, hds});
  wanted.insert({1, kSearcherIp, legacy});
  wanted.insert({1, kDeviceIpA, std::string(8191, 'Y')});
  EXPECT_EQ(kinds, wanted);
}

TEST_F(DiscoveryInNamespaces, ASecondSearchTakesOverTheClient) {
  StartDevice();
  if (IsSkipped() || HasFatalFailure()) return;
  auto first = std::make_shared<RecordingSink>();
  auto second = std::make_shared<RecordingSink>();
  CDevSearch search(FastOptions());
  testing::internal::CaptureStderr();
  search.SearchDev(first);
  search.SearchDev(second);  // its binds meet ports that the first still holds
  search.WaitIdle();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, testing::HasSubstr("bind error"));
  EXPECT_FALSE(second->events().empty());
}

int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

TEST_F(DiscoveryInNamespaces, ShutdownEndsASearchEarly) {
  // Only loopback: nothing leaves. Windows, repeats and pauses of an hour:
  // Shutdown joins every search thread, so it returns within the test's time
  // only when it ends them early.
  CDevSearch::Options options;
  options.timing.receive_window_ms = 3600 * 1000;
  options.timing.repeat_for_ms = 3600 * 1000;
  options.timing.end_pause_ms = 3600 * 1000;
  auto sink = std::make_shared<RecordingSink>();
  CDevSearch search(options);
  const int idle = ThreadCount();
  for (int round = 0; round < 2; ++round) {  // a later search starts again
    search.SearchDev(sink);
    // Three search threads, each receiving beside its repeat sender.
    ASSERT_TRUE(cv::test::PollUntil([idle] { return ThreadCount() == idle + 6; })) << ThreadCount() - idle;
    search.Shutdown();
    EXPECT_EQ(ThreadCount(), idle);
  }
  EXPECT_TRUE(sink->events().empty());
}

}  // namespace
