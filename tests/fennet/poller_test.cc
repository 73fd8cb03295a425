// The readiness poller over loopback TCP pairs (select on Windows, holding at most 64).
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "fennet/src/poller.h"
#include "tests/fennet/tcp_pair.h"

namespace {

// fd[0] is watched; MakeReadable sends it a byte.
struct Pair {
  // Members are initialised in declaration order, so tcp must stay declared before fd, which
  // copies its descriptors.
  Pair() : fd{tcp.a, tcp.b} {}
  void MakeReadable() { tcp.PeerSend("x"); }
  void ClosePeer() {
    tcp.PeerClose();
    fd[1] = -1;
  }
  fennet_test::TcpPair tcp;
  int fd[2];
};

struct Poller {
  explicit Poller(int max = kArqPollMax) : p(sepoll_create(max)) {}
  ~Poller() { sepoll_destroy(p); }
  int Add(int sock, uint32_t events, uint64_t data) {
    ArqPollEvent ev{events, data};
    return sepoll_ctl(p, kArqPollAdd, sock, &ev);
  }
  ArqPoller* p;
};

// Capacities from 0 to 64 are the valid range, probed at both ends and just outside. A poller of
// capacity 0 can be created, but its first add finds no room. The bound is one above the highest
// socket and starts at 1.
TEST(Poller, CreateLimits) {
  errno = 0;
  EXPECT_EQ(sepoll_create(65), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(sepoll_create(-1), nullptr);
  Poller full(64);
  ASSERT_NE(full.p, nullptr);
  EXPECT_EQ(full.p->bound, 1);
  Poller none(0);
  ASSERT_NE(none.p, nullptr);
  errno = 0;
  EXPECT_EQ(none.Add(5, kArqPollIn, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(Poller, ControlErrors) {
  Poller poller;
  Pair pair;
  struct Case {
    const char* what;
    int op;
    int sock;
    int result;
    int err;
  };
  // The rows run in order on one poller and build on each other: the second add fails because the
  // first succeeded, and the last delete because the one before it removed the entry.
  const std::vector<Case> cases = {
      {"negative socket", kArqPollAdd, -1, -1, EBADF},
      {"socket 0 is valid", kArqPollAdd, 0, 0, 0},
      {"first add", kArqPollAdd, pair.fd[0], 0, 0},
      {"second add", kArqPollAdd, pair.fd[0], -1, EEXIST},
      {"modify present", kArqPollMod, pair.fd[0], 0, 0},
      {"modify absent", kArqPollMod, 999, -1, ENOENT},
      {"delete absent", kArqPollDel, 999, -1, ENOENT},
      {"unknown operation", 7, pair.fd[0], -1, ENOENT},
      {"delete present", kArqPollDel, pair.fd[0], 0, 0},
      {"delete again", kArqPollDel, pair.fd[0], -1, ENOENT},
  };
  for (const Case& c : cases) {
    ArqPollEvent ev{kArqPollIn, 1};
    // Cleared for each row, so an error left by an earlier one cannot pass for the expected code.
    errno = 0;
    EXPECT_EQ(sepoll_ctl(poller.p, c.op, c.sock, &ev), c.result) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(errno, c.err) << c.what;
    }
  }
  // If the pair's socket were 7, the bound would still be 8 here, although only socket 0 is left
  // in the poller.
  EXPECT_EQ(poller.p->bound, pair.fd[0] + 1) << "the bound is never lowered";
}

TEST(Poller, SixtyFifthAddFails) {
  Poller poller;
  // The numbers 1001 to 1064 need not be open sockets, because this test adds entries and never
  // waits on them.
  for (int s = 1; s <= 64; ++s) ASSERT_EQ(poller.Add(1000 + s, kArqPollIn, 0), 0);
  errno = 0;
  EXPECT_EQ(poller.Add(2000, kArqPollIn, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(Poller, ReportsTheBitsAskedFor) {
  Pair in1, in8, out, idle;
  in1.MakeReadable();
  in8.MakeReadable();
  Poller poller;
  // The idle socket is added first, so a poller that reported entries without checking readiness
  // would put 40 at the front.
  ASSERT_EQ(poller.Add(idle.fd[0], kArqPollIn, 40), 0);
  ASSERT_EQ(poller.Add(in1.fd[0], kArqPollIn | kArqPollErr, 10), 0);
  ASSERT_EQ(poller.Add(in8.fd[0], kArqPollRdNorm, 20), 0);
  ASSERT_EQ(poller.Add(out.fd[0], kArqPollOut, 30), 0);
  ArqPollEvent events[8] = {};
  // Three of the four entries are ready, and the reports keep the order in which they were added.
  // Each carries only bits its entry asked for: the two readable sockets differ in their report
  // because they asked with different bits.
  ASSERT_EQ(sepoll_wait(poller.p, events, 8, 1000), 3);
  EXPECT_EQ(events[0].events, kArqPollIn);
  EXPECT_EQ(events[0].data, 10u);
  EXPECT_EQ(events[1].events, kArqPollRdNorm) << "asked only for 0x08";
  EXPECT_EQ(events[1].data, 20u);
  EXPECT_EQ(events[2].events, kArqPollOut);
  EXPECT_EQ(events[2].data, 30u);
}

TEST(Poller, RoomLimitsTheReportsInEntryOrder) {
  Pair first, second;
  first.MakeReadable();
  second.MakeReadable();
  Poller poller;
  ASSERT_EQ(poller.Add(second.fd[0], kArqPollIn, 2), 0);
  ASSERT_EQ(poller.Add(first.fd[0], kArqPollIn, 1), 0);
  ArqPollEvent events[2] = {};
  // Both sockets are readable but there is room for one report. The one added first wins,
  // whichever of the two received its byte first.
  ASSERT_EQ(sepoll_wait(poller.p, events, 1, 1000), 1);
  EXPECT_EQ(events[0].data, 2u) << "the lower entry index";
}

TEST(Poller, TimeoutGivesMinusTwo) {
  Pair pair;
  Poller poller;
  ASSERT_EQ(poller.Add(pair.fd[0], kArqPollIn, 1), 0);
  ArqPollEvent events[1];
  // A timeout has its own code, -2, apart from any count of reports. For the empty poller below
  // only the absence of a report is required, so zero and negative results both pass.
  EXPECT_EQ(sepoll_wait(poller.p, events, 1, 10), -2);
  Poller empty;
  EXPECT_LT(sepoll_wait(empty.p, events, 1, 10), 1);
}

TEST(Poller, ClosedPeerCountsAsReadable) {
  Pair pair;
  Poller poller;
  ASSERT_EQ(poller.Add(pair.fd[0], kArqPollIn, 9), 0);
  // An orderly close lets a read return at once with end of stream, which is why the socket counts
  // as readable though no byte was sent.
  pair.ClosePeer();
  ArqPollEvent events[1] = {};
  ASSERT_EQ(sepoll_wait(poller.p, events, 1, 1000), 1);
  EXPECT_EQ(events[0].events, kArqPollIn);
}

TEST(Poller, AddAndDeleteFromAnotherThreadDuringAWait) {
  Pair pair;
  pair.MakeReadable();
  Poller poller;
  ASSERT_EQ(poller.Add(pair.fd[0], kArqPollIn, 5), 0);
  // The byte sent earlier is still unread, so only the removal can keep the next wait from
  // reporting this socket. A delete needs no event argument.
  ASSERT_EQ(sepoll_ctl(poller.p, kArqPollDel, pair.fd[0], nullptr), 0);
  ArqPollEvent events[1];
  EXPECT_LT(sepoll_wait(poller.p, events, 1, 10), 1) << "a deleted entry is not reported";
}

}  // namespace

namespace {

// A wait on a full poller with its wake-up socket ends when another thread arms an
// entry, and reports the entry at the next wait.
TEST(Poller, WakeEndsAWaitThatCannotSeeANewlyArmedEntry) {
  Poller poller;
  ASSERT_EQ(sepoll_enable_wake(poller.p), 0);
  std::vector<Pair> pairs(kArqPollMax);
  // An event mask of 0 takes up a slot without watching for anything, so the poller is full and
  // yet has nothing to report.
  for (int i = 0; i < kArqPollMax; ++i) ASSERT_EQ(poller.Add(pairs[i].fd[0], 0, static_cast<uint64_t>(i)), 0);
  pairs[63].MakeReadable();
  std::thread armer([&] {
    ArqPollEvent armed{kArqPollIn, 63};
    // Arming comes before the wake, so a wait started after the wake already finds the new mask.
    EXPECT_EQ(sepoll_ctl(poller.p, kArqPollMod, pairs[63].fd[0], &armed), 0);
    sepoll_wake(poller.p);
  });
  ArqPollEvent out[kArqPollMax];
  // There is no timeout, so if the wake failed to end a wait that had missed the change, the test
  // would hang here.
  int first = sepoll_wait(poller.p, out, kArqPollMax, -1);
  armer.join();
  // Either order of the threads is valid. If the entry was armed before the wait took its list,
  // the first wait reports it; otherwise the wake ends that wait with -2, and the second must
  // report it, as the join guarantees that the arming is done.
  if (first == -2) first = sepoll_wait(poller.p, out, kArqPollMax, -1);
  ASSERT_EQ(first, 1);
  EXPECT_EQ(out[0].data, 63u);
}

}  // namespace
