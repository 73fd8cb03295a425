// When a stream connection's socket may hold small sends: only inside a run of
// back-to-back sends, and never after a pause.
#include <gtest/gtest.h>

#include <vector>

#include "fennet/src/send_burst.h"

namespace {

constexpr int64_t kGap = 50;

struct Send {
  int64_t start, end;
};

// Whether each send may be held.
std::vector<bool> Holds(const std::vector<Send>& sends) {
  fennet::SendBurst burst;
  std::vector<bool> holds;
  for (const Send& s : sends) {
    holds.push_back(burst.Begin(s.start, kGap));
    burst.End(s.end);
  }
  return holds;
}

// Sends of 10 units each, the next starting pause units after the previous ended.
std::vector<Send> Spaced(int count, int64_t pause, int64_t from = 0) {
  std::vector<Send> sends;
  for (int i = 0; i < count; ++i) {
    int64_t start = from + i * (10 + pause);
    sends.push_back({start, start + 10});
  }
  return sends;
}

TEST(SendBurst, HoldsOnlyFromTheRunLengthOfBackToBackSendsOn) {
  const int run = fennet::SendBurst::kRunLength;
  std::vector<bool> expected(run, false);
  expected.resize(run + 4, true);
  EXPECT_EQ(Holds(Spaced(run + 4, kGap)), expected);
  // Replies a round trip apart never are.
  EXPECT_EQ(Holds(Spaced(3 * run, kGap + 1)), std::vector<bool>(3 * run, false));
}

TEST(SendBurst, APauseLetsTheNextSendLeaveAtOnceAndStartsTheCountAgain) {
  const int run = fennet::SendBurst::kRunLength;
  std::vector<Send> sends = Spaced(run + 2, 0);
  std::vector<Send> after = Spaced(run + 1, 0, sends.back().end + kGap + 1);
  sends.insert(sends.end(), after.begin(), after.end());
  std::vector<bool> holds = Holds(sends);
  EXPECT_TRUE(holds[run + 1]);
  EXPECT_FALSE(holds[run + 2]) << "the first send after the pause";
  EXPECT_FALSE(holds[2 * run + 1]);
  EXPECT_TRUE(holds[2 * run + 2]);
}

}  // namespace
