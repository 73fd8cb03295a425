// The exported functions that need no live context: NULL contexts, names, versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fennet.h"

namespace {

// The arguments are otherwise plausible, so the null context alone decides the result. Sends give
// -1 here, not the -2 that a live context gives for an unknown id.
TEST(Exports, NullContextIsAnsweredFirst) {
  ArqAddr addr{};
  addr.family = ARQ_FAMILY_IPV4;
  addr.address.ipv4 = 0x7F000001;
  char data[4] = {};
  uint16_t port = 7;
  EXPECT_EQ(arq_add_conn(nullptr, 1, addr, 5000, 0), -1);
  EXPECT_EQ(arq_add_conn_v3(nullptr, 1, addr, 5000, 1, 10, "x=1"), -1);
  EXPECT_EQ(arq_del_conn(nullptr, 1), -1);
  EXPECT_EQ(arq_send(nullptr, 1, data, 4), -1);
  EXPECT_EQ(arq_send_priority(nullptr, 1, data, 4), -1);
  EXPECT_EQ(arq_udp_send(nullptr, data, 4, addr, 5000), -1);
  EXPECT_EQ(arq_get_sockfd(nullptr, ARQ_ID_LISTENER), -1);
  EXPECT_EQ(arq_get_localaddr(nullptr, &addr, &port, &port), nullptr);
  EXPECT_EQ(port, 7) << "nothing written";
  EXPECT_EQ(arq_get_net_flow(nullptr), -1);
  EXPECT_EQ(arq_set_conn_timeout(nullptr, 5), nullptr);
  EXPECT_EQ(arq_set_zlog(nullptr, data), nullptr);
  // There is no result to compare: the check is that the call returns.
  arq_release(nullptr);
}

TEST(Exports, EventNames) {
  struct Case {
    int code;
    const char* name;
  };
  // Codes 6 and 8 share the fallback name with values outside the range. 8 is nevertheless a real
  // event, ArqLocalAddr, so the fallback name does not prove that a code is unused.
  const std::vector<Case> cases = {
      {1, "ArqConnSuccss"},  {2, "ArqConnClose"},    {3, "ArqConnRemoteClose"},
      {4, "ArqConnFail"},    {5, "ArqConnNotFound"}, {7, "ArqSendFail"},
      {9, "ArqConnTimeOut"}, {10, "ArqUdpSendFail"}, {0, "ArqEventNone"},
      {6, "ArqEventNone"},   {8, "ArqEventNone"},    {11, "ArqEventNone"},
      {-1, "ArqEventNone"},  {INT32_MIN, "ArqEventNone"},
  };
  for (const Case& c : cases) EXPECT_STREQ(arq_get_event_name(c.code), c.name) << c.code;
  // Compares the two pointers, not the text, so the caller has nothing to free.
  EXPECT_EQ(arq_get_event_name(1), arq_get_event_name(1)) << "static text";
}

TEST(Exports, ConstantAnswers) {
  EXPECT_STREQ(arq_getversion(), "1.3.1.4");
  EXPECT_EQ(arq_get_conn_stats(), 0);
  EXPECT_EQ(arq_get_stats(), 0);
}

// Programs built against the header read these records directly, so a moved field would break
// them. The address record is 4 + 16 = 20 bytes; placed at offset 8 it puts the port at 28, and
// the whole record takes 32.
TEST(Exports, RecordLayout) {
  EXPECT_EQ(sizeof(ArqAddr), 20u);
  EXPECT_EQ(offsetof(ArqAddr, address), 4u);
  EXPECT_EQ(sizeof(ArqConnInfo), 32u);
  EXPECT_EQ(offsetof(ArqConnInfo, kind), 4u);
  EXPECT_EQ(offsetof(ArqConnInfo, addr), 8u);
  EXPECT_EQ(offsetof(ArqConnInfo, port), 28u);
}

TEST(Exports, ReceiveSizeReturnsTheValueGiven) {
  EXPECT_EQ(arq_set_recvbuf_size(4096), 4096);
  EXPECT_EQ(arq_set_recvbuf_size(0), 0);
  EXPECT_EQ(arq_set_recvbuf_size(-5), -5);
  // The size outlives the test because it is process-wide, so the last call leaves a usable one
  // behind.
  EXPECT_EQ(arq_set_recvbuf_size(1048576), 1048576);
}

}  // namespace
