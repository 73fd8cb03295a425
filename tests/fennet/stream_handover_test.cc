// Which worker a readiness report goes to.
#include <gtest/gtest.h>

#include <vector>

#include "fennet/src/stream_service.h"

namespace {

// The index in loads is the worker's number, and expected is such an index.
struct Case {
  const char* what;
  int kind;
  std::vector<ArqWorkerLoad> loads;
  int expected;
};

TEST(StreamHandOver, ChoosesTheWorkerHoldingTheIdElseTheFirstLeastLoaded) {
  const ArqWorkerLoad idle{0, false};
  std::vector<ArqWorkerLoad> all_idle(10, idle);
  std::vector<ArqWorkerLoad> third_holds = all_idle;
  // Worker 3 has four jobs and the rest none, yet a read for an id it holds must go there. The
  // same loads send an accept to worker 0.
  third_holds[3] = ArqWorkerLoad{4, true};
  std::vector<ArqWorkerLoad> busy_front = {{3, false}, {2, false}, {1, false}, {1, false}, {2, false}};
  // Worker 1 is expected although worker 2 is idle and worker 3, also a holder, has less to do.
  std::vector<ArqWorkerLoad> two_hold = {{5, false}, {2, true}, {0, false}, {1, true}};
  const Case cases[] = {
      {"accept with all idle", kArqJobAccept, all_idle, 0},
      {"read with all idle", kArqJobRead, all_idle, 0},
      {"read whose id is queued on worker 3", kArqJobRead, third_holds, 3},
      {"an accept ignores the ids", kArqJobAccept, third_holds, 0},
      {"first of the least loaded", kArqJobRead, busy_front, 2},
      {"first holder wins over a less loaded one", kArqJobRead, two_hold, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arq_choose_worker(c.kind, c.loads.data(), static_cast<int>(c.loads.size())), c.expected) << c.what;
  }
}

TEST(StreamHandOver, PollDataCarriesSocketAndId) {
  const struct {
    int32_t sock;
    uint32_t id;
  } cases[] = {{0, 0}, {5, 7}, {1023, ARQ_ID_LISTENER}, {0x7FFFFFFF, 0xFFFFFFFEu}};
  // The largest socket number and an id with its top bit set show that neither half spills into
  // the other or is sign-extended.
  for (const auto& c : cases) {
    uint64_t data = arq_poll_data(c.sock, c.id);
    EXPECT_EQ(arq_poll_data_sock(data), c.sock);
    EXPECT_EQ(arq_poll_data_id(data), c.id);
  }
}

}  // namespace
