// The readiness poller with a descriptor above 1024, which only Linux has.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fennet/src/poller.h"

namespace {

TEST(Poller, SocketAboveDescriptor1024IsReported) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // An unprivileged process cannot raise its hard limit, so the test is skipped here rather than
  // failed.
  if (limit.rlim_max < 2000) GTEST_SKIP() << "descriptor limit too low";
  if (limit.rlim_cur < 2000) {
    rlimit raised = limit;
    raised.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Picks the lowest free descriptor from 1500 up, which the limit of 2000 leaves room for. It
  // shares the socket with pair[0], so the byte written to pair[1] makes it readable.
  int high = fcntl(pair[0], F_DUPFD_CLOEXEC, 1500);
  ASSERT_GE(high, 1500);
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  ArqPoller* poller = sepoll_create(kArqPollMax);
  ArqPollEvent ev{kArqPollIn, 77};
  ASSERT_EQ(sepoll_ctl(poller, kArqPollAdd, high, &ev), 0);
  EXPECT_EQ(poller->bound, high + 1);
  ArqPollEvent events[1] = {};
  EXPECT_EQ(sepoll_wait(poller, events, 1, 1000), 1);
  EXPECT_EQ(events[0].data, 77u);
  sepoll_destroy(poller);
  close(high);
  close(pair[0]);
  close(pair[1]);
  // Puts the old soft limit back for later tests in the same process.
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
