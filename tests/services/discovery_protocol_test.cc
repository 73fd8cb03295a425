#include "services/discovery_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "services/dev_search.h"

namespace {

using cv::SearchTarget;

TEST(DiscoveryRequests, ExactBytes) {
  // The size is pinned apart from the text because a view built with a wrong length could take in
  // the terminating zero; 109 counts the characters up to the final blank line.
  EXPECT_EQ(cv::kHdsRequest.size(), 109u);
  EXPECT_EQ(std::string(cv::kHdsRequest),
            "SEARCH * HDS/1.0\r\nCSeq:1\r\nClient-ID:PortableScanClients3062915370\r\nAccept-Type:text/HDP\r\n"
            "Content-Length:0\r\n\r\n");
  EXPECT_EQ(std::string(cv::kLegacyRequest), "SEARCHDEV");
}

TEST(DiscoveryTargets, SlashSixteenBroadcast) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.23", "192.168.255.255"},
      {"10.0.0.1", "10.0.255.255"},
      {"", "255.255.255.255"},
      {"not an address", "255.255.255.255"},
  };
  for (const auto& [local, expected] : cases) EXPECT_EQ(cv::SlashSixteenBroadcast(local), expected) << local;
}

// Flattens a target into one line so that a failed comparison prints readable text. The long
// request is shortened to "HDS" only when it matches in full; other bytes would show up as they
// are.
std::string Describe(const SearchTarget& t) {
  return t.address + ":" + std::to_string(t.port) + (t.way == SearchTarget::Way::kMulticast ? " multicast " : " broadcast ") +
         (t.request == cv::kHdsRequest ? "HDS" : std::string(t.request)) + " " + std::to_string(t.protocol_type);
}

TEST(DiscoveryTargets, ThreeThreadsInOrder) {
  std::vector<std::string> described;
  for (const cv::SearchThreadPlan& plan : cv::DefaultSearchPlan("192.168.1.23")) {
    described.push_back(std::string("thread ") + plan.name);
    for (const SearchTarget& target : plan.targets) described.push_back(Describe(target));
  }
  EXPECT_EQ(described, (std::vector<std::string>{
                           "thread SearchNVRnewTask1",
                           "239.255.255.250:8002 multicast HDS 3",
                           "234.2.2.2:8002 multicast HDS 3",
                           "192.168.255.255:8002 broadcast HDS 3",
                           "thread SearchNVRnewTask2",
                           "239.255.255.250:18002 multicast HDS 4",
                           "234.2.2.2:18002 multicast HDS 4",
                           "192.168.255.255:18002 broadcast HDS 4",
                           "thread SearchNVRoldTask",
                           "255.255.255.255:9013 broadcast SEARCHDEV 1",
                       }));
}

TEST(RepeatSender, TwelveSendsOverNineSeconds) {
  struct Case {
    cv::DiscoveryTiming timing;
    std::vector<int> sends_at;
  };
  const cv::DiscoveryTiming real;
  cv::DiscoveryTiming small;
  small.repeat_tick_ms = 10;
  small.repeat_every_ms = 80;
  small.repeat_for_ms = 900;
  const Case cases[] = {
      {real, {0, 800, 1600, 2400, 3200, 4000, 4800, 5600, 6400, 7200, 8000, 8800}},
      {small, {0, 80, 160, 240, 320, 400, 480, 560, 640, 720, 800, 880}},
  };
  for (const Case& c : cases) {
    int clock = 0;
    std::vector<int> sends;
    // The sleep callback advances the clock and the send callback notes it. With the small timing,
    // sends fall on multiples of 80; the twelfth is at 880, and the next, at 960, would lie past
    // 900.
    cv::RunRepeatSender(
        c.timing, [&](int ms) { clock += ms; return true; }, [&] { sends.push_back(clock); });
    EXPECT_EQ(sends, c.sends_at);
    // Sleeping goes on after the last send until the period is used up, here from 880 to 900.
    EXPECT_EQ(clock, c.timing.repeat_for_ms);
  }
}

TEST(RepeatSender, StopsWhenTheSleepIsCut) {
  int sleeps = 0;
  int sends = 0;
  cv::RunRepeatSender(
      cv::DiscoveryTiming{}, [&](int) { return ++sleeps < 10; }, [&] { ++sends; });
  EXPECT_EQ(sleeps, 10);
  EXPECT_EQ(sends, 2);  // the first, and the one at 800 ms
}

TEST(SearchDevEvent, Text) {
  struct Case {
    std::string reply;
    int type;
    std::string expected;
  };
  // Types 3 and 4 are both reported as 0, while 1 stays 1. The reply is cut at its first zero byte
  // before the base64 step: "ab\0cd" becomes "YWI=", which is "ab". The explicit length 5 keeps
  // that zero inside the test string.
  const Case cases[] = {
      {"abc", 3, R"({"cmd":"OnSearchDev","protocolType":0,"srcIP":"10.1.2.3","result":"YWJj"})"},
      {"abc", 4, R"({"cmd":"OnSearchDev","protocolType":0,"srcIP":"10.1.2.3","result":"YWJj"})"},
      {"abcd", 1, R"({"cmd":"OnSearchDev","protocolType":1,"srcIP":"10.1.2.3","result":"YWJjZA=="})"},
      {std::string("ab\0cd", 5), 1, R"({"cmd":"OnSearchDev","protocolType":1,"srcIP":"10.1.2.3","result":"YWI="})"},
      {"", 1, R"({"cmd":"OnSearchDev","protocolType":1,"srcIP":"10.1.2.3","result":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(cv::SearchDevEvent(c.reply, c.type, "10.1.2.3"), c.expected);
}

class DroppingSink : public cv::PageEventSink {
 public:
  void SendToPage(const std::string&) override {}
};

TEST(CDevSearch, NullClientStartsNothing) {
  // A search thread's first act is to ask for its plan; these plans send
  // nothing, so the search may run here outside a namespace of its own.
  std::atomic<int> threads_run{0};
  CDevSearch::Options options;
  options.local_ip = [] { return std::string(); };
  options.plan = [&threads_run](const std::string&) {
    ++threads_run;
    return std::vector<cv::SearchThreadPlan>{};
  };
  CDevSearch search(options);
  testing::internal::CaptureStderr();
  search.SearchDev(nullptr);
  search.WaitIdle();  // joins whatever was started
  EXPECT_NE(testing::internal::GetCapturedStderr().find("CDevSearch::SearchDev failed:ctx==NULL!"), std::string::npos);
  EXPECT_EQ(threads_run, 0);

  // The count does see threads: a client starts all three.
  search.SearchDev(std::make_shared<DroppingSink>());
  search.WaitIdle();
  EXPECT_EQ(threads_run, 3);
}

}  // namespace
