// Device connections: the connector pool, the records and their lookups, and
// the audio gate, against the stand-in device library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/device/device_test_support.h"
#include "tests/support/captured_stderr.h"

namespace cv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using DeviceClientTest = DeviceTest;

std::vector<std::pair<std::uint32_t, int>> Pool(DeviceClient& client) {
  std::vector<std::pair<std::uint32_t, int>> out;
  for (const ConnectorPool& p : client.PoolSnapshot()) out.emplace_back(p.conn, p.free);
  return out;
}

TEST_F(DeviceClientTest, FirstConnectMakesAConnectorAndAsksTheDeviceLibrary) {
  CapturedStderr log;
  const std::uint32_t conn = client_->Connect(
      Dict({{"connstr", Str("192.168.1.9:80")}, {"verify", Str("secret")}, {"isfisheye", Num(1)},
            {"installmode", Num(200)}, {"ctx", Num(7)}}),
      5, 3, "extra");
  EXPECT_EQ(conn, 1u);
  EXPECT_THAT(Pool(*client_), ElementsAre(std::pair<std::uint32_t, int>{1, 0}));
  EXPECT_THAT(Timeline(),
              ElementsAre("sdk KEVO_V2_CreateConnector mgr=1 -> 1",
                          R"(page {"cmd":"OnBeforeConnect", "conn":1, "winIndex":5, "usrdata":7})",
                          "sdk KEVO_V2_ConnectDevice mgr=1 conn=1 connstr=192.168.1.9:80 verify=secret win=5 "
                          "p2ptype=3 ext_verify=extra"));
  ModuleCtx* m = client_->GetPModule_ctx(conn);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->usrdata, 7);
  EXPECT_EQ(m->winIndex, 5);
  EXPECT_EQ(m->isfisheye, 1);
  EXPECT_EQ(m->installmode, -56);
  EXPECT_EQ(m->allowAudio, 0);
  EXPECT_EQ(m->owner, client_.get());
  EXPECT_THAT(log.Text(), HasSubstr("KEVO_V2_CreateConnector:192.168.1.9:80 \n"));
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("secret")));
  EXPECT_THAT(log.Text(), ::testing::Not(HasSubstr("extra")));
}

TEST_F(DeviceClientTest, NullExtraVerificationReachesTheLibraryAsNull) {
  ConnectWith(0);
  EXPECT_THAT(DeviceCalls(), ::testing::Contains(HasSubstr("ext_verify=(null)")));
}

TEST_F(DeviceClientTest, ConnectorIsReusedAfterDisconnectWithAFreshRecord) {
  const std::uint32_t first = ConnectWith(7, 2);
  kevo_sim::Advance(20);  // connected
  client_->SetModuleAllowAudio(first, 1);
  KEVO_V2_DisconnectVideo(video_.mgr, 0, 0, 2, first);
  kevo_sim::Advance(10);  // "OnDisconnected"
  EXPECT_THAT(Pool(*client_), ElementsAre(std::pair<std::uint32_t, int>{1, 1}));
  sink_.Clear();
  kevo_sim::ClearLog();

  const std::uint32_t second = ConnectWith(9, 4);
  kevo_sim::Advance(20);
  EXPECT_EQ(second, first);
  EXPECT_THAT(DeviceCalls(), ::testing::Not(::testing::Contains(HasSubstr("KEVO_V2_CreateConnector"))));
  EXPECT_THAT(Pool(*client_), ElementsAre(std::pair<std::uint32_t, int>{1, 0}));
  EXPECT_EQ(client_->RecordCount(), 1u);
  EXPECT_EQ(client_->GetUsrData(first), 9);
  EXPECT_EQ(client_->GetModuleAllowAudio(first), 0);
  EXPECT_EQ(client_->GetConnByWinIndex(4), first);
  EXPECT_EQ(client_->GetConnByWinIndex(2), 0u);
  EXPECT_THAT(sink_.Texts(), ElementsAre(R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":4, "usrdata":9})",
                                         R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":9})"));
}

TEST_F(DeviceClientTest, LastEventOfTheOldConnectionKeepsItsOwnUsrdata) {
  const std::uint32_t conn = ConnectWith(7);
  kevo_sim::Advance(20);
  kevo_sim::DropConnection(conn, -4);
  kevo_sim::Advance(0);
  ConnectWith(9);
  EXPECT_THAT(sink_.Texts(), ElementsAre(R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":0, "usrdata":7})",
                                         R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":7})",
                                         R"({"cmd":"OnDisconnected","error":-4,"handle":1,"conn":1, "usrdata":7})",
                                         R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":0, "usrdata":9})"));
}

// The page hears of the end while the connector is still in use: freed first,
// a connect on another thread could take it and renumber the old connection.
TEST_F(DeviceClientTest, DisconnectEventGoesOutBeforeTheConnectorIsFree) {
  class PoolAtEachEvent : public PageEventSink {
   public:
    void SendToPage(const std::string& text) override {
      seen.push_back(text + (client != nullptr ? " free=" + std::to_string(client->PoolSnapshot().front().free) : ""));
    }
    DeviceClient* client = nullptr;
    std::vector<std::string> seen;
  } page;
  client_.reset();
  client_ = std::make_unique<DeviceClient>(page, video_, table_, [](std::string_view) {});
  const std::uint32_t conn = ConnectWith(7);
  page.client = client_.get();
  kevo_sim::Advance(20);
  kevo_sim::DropConnection(conn, -4);
  kevo_sim::Advance(0);
  EXPECT_THAT(page.seen, ElementsAre(R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":0, "usrdata":7})",
                                     R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":7} free=0)",
                                     R"({"cmd":"OnDisconnected","error":-4,"handle":1,"conn":1, "usrdata":7} free=0)"));
  EXPECT_THAT(Pool(*client_), ElementsAre(std::pair<std::uint32_t, int>{1, 1}));
  client_.reset();
}

TEST_F(DeviceClientTest, TwoConnectsWithoutDisconnectMakeTwoConnectors) {
  EXPECT_EQ(ConnectWith(1), 1u);
  EXPECT_EQ(ConnectWith(2), 2u);
  EXPECT_THAT(Pool(*client_), ElementsAre(std::pair<std::uint32_t, int>{1, 0}, std::pair<std::uint32_t, int>{2, 0}));
}

TEST_F(DeviceClientTest, ConnectWithoutKeysRecordsZeros) {
  client_->Connect(PageValue::NewDictionary(), 0, 0, nullptr);
  EXPECT_THAT(sink_.Texts(), ElementsAre(R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":0, "usrdata":0})"));
  EXPECT_THAT(DeviceCalls(), ::testing::Contains("KEVO_V2_ConnectDevice mgr=1 conn=1 connstr= verify= win=0 "
                                                 "p2ptype=0 ext_verify=(null)"));
}

TEST_F(DeviceClientTest, NoConnectorFromTheLibraryIsAFailedConnection) {
  kevo_sim::FailNextCreateConnector();
  EXPECT_EQ(ConnectWith(7, 3), 0u);
  EXPECT_THAT(sink_.Texts(), ElementsAre(R"({"cmd":"OnDisconnected","error":-1,"handle":0,"conn":0, "usrdata":7})"));
  EXPECT_THAT(DeviceCalls(), ElementsAre("KEVO_V2_CreateConnector mgr=1 -> 0"));
  EXPECT_THAT(Pool(*client_), IsEmpty());
  EXPECT_EQ(client_->RecordCount(), 0u);
  EXPECT_EQ(ConnectWith(8), 1u);  // the next connect asks again
}

TEST_F(DeviceClientTest, WindowBindingChangesUsrdataOfLaterEvents) {
  const std::uint32_t conn = ConnectWith(7);
  client_->SetModuleWinIndex(conn, 5);
  kevo_sim::Advance(20);
  EXPECT_EQ(client_->GetUsrData(conn), 5);
  EXPECT_EQ(client_->GetUsrDataByConn(conn), 5);
  EXPECT_EQ(client_->GetConnByWinIndex(5), conn);
  EXPECT_EQ(sink_.Texts().back(), R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":5})");
  client_->SetModuleWinIndex(99, 3);  // no record: nothing
  EXPECT_EQ(client_->GetConnByWinIndex(3), 0u);
}

TEST_F(DeviceClientTest, LookupsWithoutRecord) {
  CapturedStderr log;
  EXPECT_EQ(client_->GetUsrData(4), 0);
  EXPECT_EQ(client_->GetUsrDataByConn(4), 0);
  EXPECT_FALSE(client_->FindUsrData(4).has_value());
  EXPECT_EQ(client_->GetModuleAllowAudio(4), 0);
  EXPECT_EQ(client_->GetConnByWinIndex(0), 0u);
  EXPECT_EQ(client_->GetPModule_ctx(4), nullptr);
  EXPECT_THAT(log.Text(), HasSubstr("#simpleClient GetPModule_ctx end 0 \n"));
}

TEST_F(DeviceClientTest, SharedWindowGivesTheOlderRecordAndSkipsFreeConnectors) {
  const std::uint32_t a = ConnectWith(1, 6);
  const std::uint32_t b = ConnectWith(2, 6);
  EXPECT_EQ(client_->GetConnByWinIndex(6), a);
  kevo_sim::Advance(20);
  KEVO_V2_DisconnectVideo(video_.mgr, 0, 0, 6, a);
  kevo_sim::Advance(10);
  EXPECT_EQ(client_->GetConnByWinIndex(6), b);
  video_.selected = 6;
  EXPECT_EQ(client_->GetSelectedWindowConn(), b);
}

TEST_F(DeviceClientTest, AudioGate) {
  const std::uint32_t h = ConnectWith(1);
  const std::uint32_t g = ConnectWith(2);
  EXPECT_EQ(client_->CheckAudioConn(h), -1);
  EXPECT_EQ(client_->CheckAudioConn(0), -1);
  // "openaudio" h
  client_->SetModuleAllowAudio(h, 1);
  client_->ExchangeAudioConn(h);
  EXPECT_EQ(client_->CheckAudioConn(h), 0);
  EXPECT_EQ(client_->CheckAudioConn(g), -1);
  // "openaudio" g
  client_->SetModuleAllowAudio(g, 1);
  client_->ExchangeAudioConn(g);
  EXPECT_EQ(client_->CheckAudioConn(h), -1);
  EXPECT_EQ(client_->GetModuleAllowAudio(h), 1);
  EXPECT_EQ(client_->CheckAudioConn(g), 0);
  // "closeaudio" g
  client_->SetModuleAllowAudio(g, 0);
  client_->ExchangeAudioConn(0);
  EXPECT_EQ(client_->CheckAudioConn(h), -1);
  EXPECT_EQ(client_->CheckAudioConn(g), -1);
}

TEST_F(DeviceClientTest, SetModuleAllowAudioLogLines) {
  const std::uint32_t conn = ConnectWith(1);
  CapturedStderr log;
  client_->SetModuleAllowAudio(conn, 1);
  client_->SetModuleAllowAudio(42, 1);
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("@@ SetModuleAllowAudio 1\n"));
  EXPECT_THAT(text, HasSubstr("SetModuleAllowAudio, conn:1, allow:1\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("conn:42")));
  EXPECT_THAT(text, HasSubstr("@@ SetModuleAllowAudio 2\n"));
}

TEST_F(DeviceClientTest, ConnectSetsAnEmptyContextBeforeMakingAConnector) {
  StoreTableContext(table_, nullptr);
  ConnectWith(1);
  EXPECT_EQ(LoadTableContext(table_), client_.get());
}

TEST_F(DeviceClientTest, ClientIsTheTableContextUntilDestroyed) {
  EXPECT_EQ(LoadTableContext(table_), client_.get());
  client_.reset();
  EXPECT_EQ(LoadTableContext(table_), nullptr);
}

}  // namespace
}  // namespace cv::test
