// The stand-in device library as the program sees it: through its exported
// functions, its callback table and the control interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk/include/kevo_v2.h"
#include "sdk/sim/sim_control.h"
#include "sdk/sim/test_picture.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the callbacks saw, as text, plus the pictures' first bytes.
struct Seen {
  // The callbacks come on library threads, so they take this lock to add events and pictures.
  // Tests that read the fields directly do so on the manual clock, between calls to Advance.
  std::mutex mutex;
  std::vector<std::string> events;
  // Pushed together with events, so the indexes match until a test clears events alone.
  std::vector<void*> contexts;
  std::vector<std::vector<std::uint8_t>> pictures;  // the first four
  // Overwritten by each draw, so after an Advance it holds the newest picture.
  std::vector<std::uint8_t> last_picture;
  int draws = 0;
  int exceptions = 0;

  void Add(std::string text, void* context) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(text));
    contexts.push_back(context);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
};
// The callbacks are plain function pointers without captures and reach the running test's record
// through this. It is null outside a test.
Seen* g_seen = nullptr;

// The attribute lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer text is cut to 511 characters and still terminated.
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// Handed to the library by address and still read later: the context field is looked up when a
// callback fires. It therefore has to outlive each test body.
SdkCallbackTable g_table{};

// Starts from an empty table, so a callback replaced by one test does not carry over to the next.
// This also clears the context, which the caller must set afterwards.
void FillTable() {
  g_table = SdkCallbackTable{};
  g_table.OnSearchRecData = [](KevoHandle, std::int32_t s, std::int32_t e, std::int32_t type, KevoHandle conn,
                               std::uint32_t theend, void* ctx) {
    g_seen->Add(Format("search conn=%u %d-%d type=%d end=%u", conn, s, e, type, theend), ctx);
  };
  g_table.OnConnected = [](KevoHandle, KevoHandle conn, void* ctx) { g_seen->Add(Format("connected %u", conn), ctx); };
  g_table.OnDisconnected = [](KevoHandle, KevoHandle conn, std::int32_t error, void* ctx) {
    g_seen->Add(Format("disconnected %u error=%d", conn, error), ctx);
  };
  g_table.OnPlaybackUpdateTime = [](KevoHandle, std::int32_t time, std::int32_t, std::int32_t, KevoHandle conn,
                                    void* ctx) { g_seen->Add(Format("time %u %d", conn, time), ctx); };
  // One callback carries two kinds of report. A nonzero progress is a percentage; with progress 0
  // the value counts instead, as in "progress 1 value=0" at the start of a download and
  // value=99999 at its end.
  g_table.OnDownLoadProgressUpdate = [](KevoHandle, std::uint64_t value, std::int32_t progress, KevoHandle conn,
                                        void* ctx) {
    g_seen->Add(progress != 0 ? Format("progress %u %d", conn, progress)
                              : Format("progress %u value=%llu", conn, static_cast<unsigned long long>(value)),
                ctx);
  };
  g_table.OnFirstFrame = [](KevoHandle, std::uint32_t wallmode, std::int32_t w, std::int32_t h, KevoHandle conn,
                            void* ctx) { g_seen->Add(Format("first %u %dx%d wall=%u", conn, w, h, wallmode), ctx); };
  g_table.OnVconData = [](KevoHandle, const std::uint8_t* data, std::int32_t len, KevoHandle conn, void* ctx) {
    // The precision bounds the print by len, so the data need not end in a null byte.
    g_seen->Add(Format("vcon %u %.*s", conn, len, reinterpret_cast<const char*>(data)), ctx);
  };
  g_table.OnDrawFrame = [](std::int32_t, const std::uint8_t* picture, std::int32_t, std::int32_t w, std::int32_t h,
                           std::int32_t, void*, std::int32_t win, std::int32_t flag) {
    std::lock_guard lock(g_seen->mutex);
    ++g_seen->draws;
    // Keeps whole copies of only the first few pictures. A long run would otherwise pile up 152064
    // bytes for each 352x288 picture.
    if (g_seen->pictures.size() < 4) {
      g_seen->pictures.emplace_back(picture, picture + kevo_sim::I420Size(w, h));
    }
    g_seen->last_picture.assign(picture, picture + kevo_sim::I420Size(w, h));
    (void)win;
    (void)flag;
  };
  g_table.OnFisheyeNotify = [](KevoHandle conn, std::int32_t notify, void* ctx) -> std::int32_t {
    g_seen->Add(Format("fisheye %u %d", conn, notify), ctx);
    // An arbitrary answer that the serial and talk test looks for again in the call log.
    return 7;
  };
  g_table.OnAudioData = [](KevoHandle conn, const void*, std::int32_t len, void* ctx) {
    std::lock_guard lock(g_seen->mutex);
    // A run of audio packets becomes one entry, so steady sound does not swamp the list. The
    // length noted is that of the first packet in the run.
    if (g_seen->events.empty() || g_seen->events.back().rfind("audio", 0) != 0) {
      g_seen->events.push_back(Format("audio %u %d", conn, len));
      g_seen->contexts.push_back(ctx);
    }
  };
  g_table.OnSpeakResult = [](std::int32_t, std::int32_t, std::int32_t type, std::uint32_t ok, void* ctx) {
    g_seen->Add(Format("speak type=%d ok=%u", type, ok), ctx);
  };
  g_table.OnSdkException = [] { ++g_seen->exceptions; };
}

// Gives each test a freshly reset library on the manual clock, with one manager. Nothing is
// reported until the test calls Advance, which is why the tests can compare whole event lists and
// exact picture counts.
class DeviceSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kevo_sim::Reset();
    g_seen = &seen_;
    FillTable();
    // Has to follow FillTable, which blanks the context.
    g_table.context = &seen_;
    mgr_ = KEVO_V2_CreateConnectorManager(0, &g_table);
    ASSERT_NE(mgr_, 0u);
  }
  void TearDown() override {
    // Reset comes before the pointer is cleared, because a callback still due would go through
    // g_seen.
    kevo_sim::Reset();
    g_seen = nullptr;
  }

  // Only starts the connection; its outcome arrives in a later Advance, 20 ms on with the default
  // script. Handles count up from 1 after a reset, which the expected texts rely on.
  KevoHandle Connect(const std::string& connstr) {
    const KevoHandle conn = KEVO_V2_CreateConnector(mgr_);
    KEVO_V2_ConnectDevice(mgr_, conn, connstr.c_str(), "pw", 0, 0, nullptr);
    return conn;
  }
  // The default script without sound, so that audio entries do not turn up in lists compared in
  // full.
  static kevo_sim::DeviceScript Quiet() {
    kevo_sim::DeviceScript s;
    s.audio_interval_ms = 0;
    return s;
  }

  Seen seen_;
  KevoHandle mgr_ = 0;
};

TEST_F(DeviceSimTest, ConnectOutcomesFollowTheScript) {
  kevo_sim::DeviceScript fail = Quiet();
  fail.connect = kevo_sim::ConnectOutcome::kFail;
  fail.connect_error = -7;
  kevo_sim::DeviceScript silent = Quiet();
  silent.connect = kevo_sim::ConnectOutcome::kSilent;
  kevo_sim::SetScript("dev-fail", fail);
  kevo_sim::SetScript("dev-silent", silent);
  kevo_sim::SetScript("dev-ok", Quiet());

  const KevoHandle a = Connect("dev-ok");
  const KevoHandle b = Connect("dev-fail");
  const KevoHandle c = Connect("dev-silent");
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 3u);
  // Pins the delay from both sides: nothing at 19 ms, both outcomes at 20. The silent device then
  // stays silent for another 10 seconds.
  kevo_sim::Advance(19);
  EXPECT_TRUE(seen_.Events().empty());
  kevo_sim::Advance(1);
  EXPECT_THAT(seen_.Events(), ElementsAre("connected 1", "disconnected 2 error=-7"));
  kevo_sim::Advance(10000);
  EXPECT_EQ(seen_.Events().size(), 2u);
}

// Work due at once (a dropped connection, serial data from the device, the
// exception hook) waits for Advance(0) like any other; many rounds, so that a
// library thread running it early would be seen.
TEST_F(DeviceSimTest, ManualClockRunsNothingBeforeAdvance) {
  kevo_sim::SetScript("d", Quiet());
  const KevoHandle conn = Connect("d");
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Completes the connect made before the loop or at the end of the last round. Its "connected"
    // entry is cleared so that each round starts empty.
    kevo_sim::Advance(20);
    seen_.events.clear();
    kevo_sim::SendVconData(conn, "x");
    kevo_sim::RaiseException();
    kevo_sim::DropConnection(conn, -3);
    // Gives a library thread that runs work too early the chance to be caught by the checks below.
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
    ASSERT_TRUE(seen_.Events().empty());
    // One exception was counted in each earlier round, so the total equals the round number until
    // Advance(0) adds this round's.
    ASSERT_EQ(seen_.exceptions, round);
    kevo_sim::Advance(0);
    ASSERT_THAT(seen_.Events(), ElementsAre("vcon 1 x", "disconnected 1 error=-3"));
    ASSERT_EQ(seen_.exceptions, round + 1);
    // Connects the same connector again, so the handle stays 1 as the expected texts require.
    KEVO_V2_ConnectDevice(mgr_, conn, "d", "", 0, 0, nullptr);
  }
}

// Global because the draw callback below cannot capture; the lock is needed as two connections may
// insert at once.
std::mutex g_threads_mutex;
std::map<KevoHandle, std::set<std::thread::id>> g_threads;  // by connection

// Each connection calls back from a thread of its own, none the caller's; on
// the steady clock two connections' callbacks run at the same time.
TEST_F(DeviceSimTest, ConnectionsCallBackFromThreadsOfTheirOwn) {
  for (const bool manual : {true, false}) {
    SCOPED_TRACE(manual);
    kevo_sim::Reset(kevo_sim::Options{manual});
    g_threads.clear();
    // inside counts the draw callbacks running now, and most is the highest count seen. Two at
    // once is the proof of overlap.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    // A lambda without captures can use statics but not this round's locals, so these point to
    // them.
    static std::atomic<int>* s_inside;
    static std::atomic<int>* s_most;
    static std::atomic<bool> s_overlap;  // wait for the other connection (steady clock only)
    s_inside = &inside;
    s_most = &most;
    s_overlap = !manual;
    // Set before the new manager is created below, so that the manager gets the table with this
    // callback in it.
    g_table.OnDrawFrame = [](std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                             std::int32_t, void*, std::int32_t win, std::int32_t) {
      {
        std::lock_guard lock(g_threads_mutex);
        g_threads[static_cast<KevoHandle>(win)].insert(std::this_thread::get_id());
      }
      const int now = ++*s_inside;
      int seen = s_most->load();
      // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends either
      // when now is stored or when another thread has stored at least as much.
      while (now > seen && !s_most->compare_exchange_weak(seen, now)) {
      }
      // Stay until the other connection's picture overlaps (longer than a
      // picture interval), or give up after a while.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      // Skipped on the manual clock, where overlap is not asked for. On the steady clock pictures
      // come 10 ms apart, so the other connection has ample time within the 200 ms.
      while (s_overlap && s_most->load() < 2 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      --*s_inside;
    };
    mgr_ = KEVO_V2_CreateConnectorManager(0, &g_table);
    kevo_sim::DeviceScript s = Quiet();
    s.connect_delay_ms = 1;
    s.frames_per_second = 100;
    kevo_sim::SetScript("d", s);
    const KevoHandle a = Connect("d");
    const KevoHandle b = Connect("d");
    // The draw callback gets no connection handle, so the window number carries it.
    KEVO_V2_OpenVideo(mgr_, 0, 0, static_cast<int>(a), a, nullptr);  // window = conn
    KEVO_V2_OpenVideo(mgr_, 0, 0, static_cast<int>(b), b, nullptr);
    if (manual) {
      kevo_sim::Advance(1000);
    } else {
      // Real time passes here, so the test polls. Windows 1 and 2 are the two connections, as
      // handles start again from 1 after the reset.
      EXPECT_TRUE(cv::test::PollUntil(
          [&] { return kevo_sim::DrawFrames(1) >= 50 && kevo_sim::DrawFrames(2) >= 50 && most.load() >= 2; }));
    }
    // The callbacks use pointers to inside and most, so the library is reset before this round's
    // locals go away.
    kevo_sim::Reset(kevo_sim::Options{manual});
    std::lock_guard lock(g_threads_mutex);
    ASSERT_EQ(g_threads[a].size(), 1u);
    ASSERT_EQ(g_threads[b].size(), 1u);
    EXPECT_NE(*g_threads[a].begin(), *g_threads[b].begin());
    EXPECT_FALSE(g_threads[a].contains(std::this_thread::get_id()));
    EXPECT_FALSE(g_threads[b].contains(std::this_thread::get_id()));
    if (!manual) {
      // Exactly 2: there are two connections, and each calls back from a single thread.
      EXPECT_EQ(most.load(), 2);
    }
    // Undoes the special draw callback, and with it the cleared context, before the next round.
    FillTable();
    g_table.context = &seen_;
  }
  mgr_ = KEVO_V2_CreateConnectorManager(0, &g_table);
}

TEST_F(DeviceSimTest, UnscriptedDeviceConnectsAndShowsVideo) {
  const KevoHandle conn = Connect("anything");
  KEVO_V2_OpenVideo(mgr_, 0, 0, 5, conn, "");  // asked for while still connecting
  // 20 ms to connect, then one second of video. The request made while connecting must be kept and
  // served once the connection is up.
  kevo_sim::Advance(20 + 1000);
  const auto events = seen_.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "connected 1");
  EXPECT_EQ(events[1], "first 1 352x288 wall=0");
  EXPECT_EQ(kevo_sim::DrawFrames(5), 25u);  // 25 pictures a second
  EXPECT_EQ(seen_.draws, 25);
}

TEST_F(DeviceSimTest, PicturesMoveAndCarryTheirConnection) {
  std::vector<std::uint8_t> a, b, c;
  kevo_sim::RenderTestPicture(1, 0, 64, 48, a);
  kevo_sim::RenderTestPicture(1, 1, 64, 48, b);
  kevo_sim::RenderTestPicture(2, 0, 64, 48, c);
  // A full plane of 64 x 48 bytes plus two of 32 x 24: 3072 + 1536 = 4608.
  EXPECT_EQ(a.size(), 64u * 48 + 2 * 32 * 24);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  std::vector<std::uint8_t> again;
  kevo_sim::RenderTestPicture(1, 0, 64, 48, again);
  // The same arguments give the same bytes. Other tests depend on this when they render an
  // expected picture and compare it with the one received.
  EXPECT_EQ(a, again);
}

TEST_F(DeviceSimTest, ContextIsReadWhenTheCallbackFires) {
  kevo_sim::SetScript("d", Quiet());
  g_table.context = nullptr;
  Connect("d");
  int other = 0;
  // Swapped between the connect call and its callback, so only a library that reads the field late
  // reports the new address. The store is atomic because a library thread does the reading.
  std::atomic_ref<void*>(g_table.context).store(&other, std::memory_order_release);
  kevo_sim::Advance(20);
  ASSERT_EQ(seen_.contexts.size(), 1u);
  EXPECT_EQ(seen_.contexts[0], &other);
}

TEST_F(DeviceSimTest, ConnectorIsReusedAfterDisconnect) {
  kevo_sim::SetScript("d", Quiet());
  const KevoHandle conn = Connect("d");
  kevo_sim::Advance(20);
  // Ends the connection but keeps the connector: the same handle connects again below.
  KEVO_V2_DisconnectVideo(mgr_, 0, 0, 0, conn);
  kevo_sim::Advance(10);
  KEVO_V2_ConnectDevice(mgr_, conn, "d", "", 0, 0, nullptr);
  kevo_sim::Advance(20);
  EXPECT_THAT(seen_.Events(), ElementsAre("connected 1", "disconnected 1 error=0", "connected 1"));

  // Fails one call only, and that call uses up no handle: the next connector is 2, not 3.
  kevo_sim::FailNextCreateConnector();
  EXPECT_EQ(KEVO_V2_CreateConnector(mgr_), 0u);
  EXPECT_EQ(KEVO_V2_CreateConnector(mgr_), 2u);
}

TEST_F(DeviceSimTest, DisconnectAllAndDroppedConnectionsReport) {
  kevo_sim::SetScript("d", Quiet());
  const KevoHandle a = Connect("d");
  const KevoHandle b = Connect("d");
  kevo_sim::Advance(20);
  kevo_sim::DropConnection(a, -3);
  kevo_sim::Advance(0);
  // The first connection has already been dropped and reported, so only the second gets an entry,
  // with error 0 for a requested end.
  KEVO_V2_DisconnectAll(mgr_);
  kevo_sim::Advance(10);
  EXPECT_THAT(seen_.Events(),
              ElementsAre("connected 1", "connected 2", "disconnected 1 error=-3", "disconnected 2 error=0"));
  (void)b;
}

TEST_F(DeviceSimTest, PlaybackReportsTimePausesContinuesAndRunsFast) {
  kevo_sim::DeviceScript s = Quiet();
  s.records = {{900, 1100, 0}};
  kevo_sim::SetScript("d", s);
  const KevoHandle conn = Connect("d");
  kevo_sim::Advance(20);
  KEVO_V2_StartPlayback(mgr_, 1000, 1010, 0, 3, conn, nullptr);
  kevo_sim::Advance(2000);
  // Two seconds in, the playback stands at 1002. The next three seconds must add no picture, and
  // the time must go on from 1002 afterwards.
  KEVO_V2_PausePlaybackEx(mgr_, 0, 3, conn);
  const std::uint64_t frames = kevo_sim::DrawFrames(3);
  kevo_sim::Advance(3000);
  EXPECT_EQ(kevo_sim::DrawFrames(3), frames);
  KEVO_V2_ContinuePlaybackEx(mgr_, conn);
  KEVO_V2_DoFastPlayback(mgr_, 0, conn, 4);
  kevo_sim::Advance(80);
  // The pictures are the record's, at its time: 25 a second of it, then four
  // times as fast.
  std::vector<std::uint8_t> expected;
  ASSERT_GE(seen_.pictures.size(), 2u);
  kevo_sim::RenderRecordPicture(conn, 1000 * 1000, 352, 288, expected);
  EXPECT_TRUE(seen_.pictures[0] == expected);
  kevo_sim::RenderRecordPicture(conn, 1000 * 1000 + 40, 352, 288, expected);
  EXPECT_TRUE(seen_.pictures[1] == expected);
  // 80 ms hold two pictures at 40 ms each. The first is at 1002.000 where the pause began, and the
  // next lies 4 x 40 ms further on in the record, hence + 160.
  kevo_sim::RenderRecordPicture(conn, 1002 * 1000 + 160, 352, 288, expected);
  EXPECT_TRUE(seen_.last_picture == expected);
  std::vector<std::uint8_t> live;
  kevo_sim::RenderTestPicture(conn, 0, 352, 288, live);
  // Live and recorded pictures of the same size differ, so the comparisons above could not have
  // passed on live video.
  EXPECT_FALSE(seen_.pictures[0] == live);
  // With the 80 ms before, this makes 3 seconds at four times the speed, or 12 seconds of record.
  // Only 8 were left, so the playback reaches its end at 1010.
  kevo_sim::Advance(2920);
  EXPECT_THAT(seen_.Events(), ElementsAre("connected 1", "first 1 352x288 wall=0", "time 1 1001", "time 1 1002",
                                          "time 1 1003", "time 1 1004", "time 1 1005", "time 1 1006", "time 1 1007",
                                          "time 1 1008", "time 1 1009", "time 1 1010"));
  const std::uint64_t at_end = kevo_sim::DrawFrames(3);
  kevo_sim::Advance(5000);
  EXPECT_EQ(kevo_sim::DrawFrames(3), at_end);
  // The connect, the first picture and ten time reports; the five seconds after the end add
  // nothing.
  EXPECT_EQ(seen_.Events().size(), 12u);
}

// Playback runs over the records only: it starts inside the one that holds
// its start, skips the gap to the next (reporting the time it goes on at) and
// ends with the last one, before the end asked for.
TEST_F(DeviceSimTest, PlaybackPlaysTheRecordsAndReportsTheirEnd) {
  kevo_sim::DeviceScript s = Quiet();
  // Listed out of order on purpose: playback has to go by time and not by position in the list.
  s.records = {{2000, 2003, 0}, {1000, 1002, 0}};
  s.frames_per_second = 10;
  kevo_sim::SetScript("d", s);
  const KevoHandle conn = Connect("d");
  kevo_sim::Advance(20);
  KEVO_V2_StartPlayback(mgr_, 1001, 5000, 0, 3, conn, nullptr);
  kevo_sim::Advance(10000);
  EXPECT_THAT(seen_.Events(), ElementsAre("connected 1", "first 1 352x288 wall=0", "time 1 2000", "time 1 2001",
                                          "time 1 2002", "time 1 2003"));
  // One second is left of the first record, from 1001 to 1002, and the second lasts three: 10 and
  // 30 pictures at 10 a second. That is 4 seconds of playing, well within the 10 allowed.
  EXPECT_EQ(kevo_sim::DrawFrames(3), 10u + 30u);
  // A new window, so its picture count starts at 0. With no record to play, the only sign is a
  // single time report at the start asked for.
  KEVO_V2_StartPlayback(mgr_, 3000, 4000, 0, 4, conn, nullptr);  // nothing recorded then
  kevo_sim::Advance(1000);
  EXPECT_EQ(seen_.Events().back(), "time 1 3000");
  EXPECT_EQ(kevo_sim::DrawFrames(4), 0u);
}

TEST_F(DeviceSimTest, DownloadReportsProgressAndWritesAFile) {
  cv::test::TempDir dir;
  kevo_sim::SetScript("d", Quiet());
  const KevoHandle conn = Connect("d");
  kevo_sim::Advance(20);
  const std::string file = dir.File("rec.y4m");
  KEVO_V2_StartDownloadPlayback(mgr_, 0, conn, 100, 130, nullptr, file.c_str());
  kevo_sim::Advance(300);
  KEVO_V2_PauseDownloadPlayback(mgr_, 0, conn);
  kevo_sim::Advance(500);
  KEVO_V2_ContinueDownloadPlayback(mgr_, 0, conn);
  kevo_sim::Advance(1000);
  EXPECT_THAT(seen_.Events(),
              ElementsAre("connected 1", "progress 1 value=0", "progress 1 10", "progress 1 20", "progress 1 30",
                          "progress 1 40", "progress 1 50", "progress 1 60", "progress 1 70", "progress 1 80",
                          "progress 1 90", "progress 1 100", "progress 1 value=99999"));
  // GetMediaInfo fills in height first, then width, then the duration in seconds: here 130 - 100 =
  // 30.
  std::int32_t high = 0, wide = 0, dur = 0;
  EXPECT_EQ(KEVO_V2_GetMediaInfo(file.c_str(), &high, &wide, &dur), 0);
  EXPECT_EQ(high, 144);
  EXPECT_EQ(wide, 176);
  EXPECT_EQ(dur, 30);
  // Its pictures are the record's, one a second of it.
  const std::string bytes = cv::test::ReadFile(file);
  const std::size_t size = kevo_sim::I420Size(176, 144);
  // Offset of the second picture: past the header line, the first "FRAME\n" and its picture, then
  // the 6 bytes of the next "FRAME\n". It shows second 101 of the record, as the download began at
  // 100.
  const std::size_t second = bytes.find('\n') + 1 + std::string("FRAME\n").size() + size + 6;
  ASSERT_GE(bytes.size(), second + size);
  std::vector<std::uint8_t> expected;
  kevo_sim::RenderRecordPicture(conn, 101 * 1000, 176, 144, expected);
  EXPECT_TRUE(bytes.compare(second, size, std::string(expected.begin(), expected.end())) == 0);

  // A file that cannot be created is reported through the same callback, with the value 88888 in
  // place of 99999.
  KEVO_V2_StartDownloadPlayback(mgr_, 0, conn, 100, 130, nullptr, dir.File("no/such/dir.y4m").c_str());
  kevo_sim::Advance(10);
  EXPECT_EQ(seen_.Events().back(), "progress 1 value=88888");
}

TEST_F(DeviceSimTest, SearchReportsRecordsWithTheEndFlag) {
  kevo_sim::DeviceScript s = Quiet();
  s.records = {{100, 200, 1}, {300, 400, 2}, {900, 950, 0}};
  kevo_sim::SetScript("d", s);
  // The lambda is called on the spot to build a script that differs in one field. With
  // generate_records off, this device has nothing to find.
  kevo_sim::SetScript("empty", [] {
    kevo_sim::DeviceScript e = Quiet();
    e.generate_records = false;
    return e;
  }());
  const KevoHandle a = Connect("d");
  const KevoHandle b = Connect("empty");
  const KevoHandle c = Connect("generated");
  kevo_sim::Advance(20);
  // Drops the three "connected" entries so that only search results are compared.
  seen_.events.clear();
  // 150 to 500 overlaps 100-200 and 300-400 but not 900-950. A record that merely overlaps is
  // reported with its full range, and the last one carries end=1. A search that finds nothing
  // still answers once, as 0-0 with end=1, so a caller can always tell that it is over.
  KEVO_V2_SearchRecrod(mgr_, 150, 500, 0, a);
  KEVO_V2_SearchRecrod(mgr_, 0, 1000, 0, b);
  KEVO_V2_SearchRecrod(mgr_, 3000, 7300, 0, c);
  kevo_sim::Advance(10);
  EXPECT_THAT(seen_.Events(), ElementsAre("search conn=1 100-200 type=1 end=0", "search conn=1 300-400 type=2 end=1",
                                          "search conn=2 0-0 type=0 end=1", "search conn=3 3600-4200 type=0 end=0",
                                          "search conn=3 7200-7800 type=0 end=1"));
}

TEST_F(DeviceSimTest, SnapshotAndRecordingWriteFilesWithMediaInfo) {
  cv::test::TempDir dir;
  kevo_sim::DeviceScript s = Quiet();
  s.width = 320;
  s.height = 240;
  s.frames_per_second = 10;
  kevo_sim::SetScript("d", s);
  const KevoHandle conn = Connect("d");
  kevo_sim::Advance(20);
  KEVO_V2_OpenVideo(mgr_, 0, 0, 1, conn, nullptr);
  const std::string bmp = dir.File("a.bmp");
  const std::string y4m = dir.File("a.y4m");
  // Taken right after the video is opened, with no Advance in between, so a snapshot does not
  // depend on a picture having been drawn.
  EXPECT_EQ(KEVO_V2_CapturePicture(mgr_, conn, bmp.c_str()), 0);
  EXPECT_EQ(KEVO_V2_StartRecord(mgr_, conn, y4m.c_str()), 0);
  kevo_sim::Advance(3000);
  EXPECT_EQ(KEVO_V2_StopRecord(mgr_, conn), 0);
  // Time after the stop must not count: the duration read below is 3, not 4.
  kevo_sim::Advance(1000);

  std::int32_t high = -1, wide = -1, dur = -1;
  EXPECT_EQ(KEVO_V2_GetMediaInfo(bmp.c_str(), &high, &wide, &dur), 0);
  EXPECT_EQ(std::vector<std::int32_t>({high, wide, dur}), std::vector<std::int32_t>({240, 320, 0}));
  // 54 bytes of headers and 3 bytes a pixel. A row of 320 x 3 = 960 bytes is already a multiple of
  // 4, so BMP row padding adds nothing.
  EXPECT_EQ(cv::test::ReadFile(bmp).size(), 54u + 320 * 3 * 240);
  EXPECT_EQ(KEVO_V2_GetMediaInfo(y4m.c_str(), &high, &wide, &dur), 0);
  EXPECT_EQ(std::vector<std::int32_t>({high, wide, dur}), std::vector<std::int32_t>({240, 320, 3}));
  EXPECT_THAT(cv::test::ReadFile(y4m), ::testing::StartsWith("YUV4MPEG2 W320 H240 F10:1 Ip A1:1 C420jpeg\nFRAME\n"));

  dir.Write("other.txt", "hello");
  // Marker values: a refused file must leave all three outputs alone, so they still sum to 15.
  high = wide = dur = 5;
  EXPECT_EQ(KEVO_V2_GetMediaInfo(dir.File("other.txt").c_str(), &high, &wide, &dur), -1);
  EXPECT_EQ(high + wide + dur, 15);
}

TEST_F(DeviceSimTest, RecordingThatCannotBeMadeIsAFailure) {
  cv::test::TempDir dir;
  kevo_sim::SetScript("d", Quiet());
  const KevoHandle conn = Connect("d");
  const std::string file = dir.File("r.y4m");
  EXPECT_EQ(KEVO_V2_StartRecord(mgr_, conn, file.c_str()), -1);  // still connecting
  kevo_sim::Advance(20);
  EXPECT_EQ(KEVO_V2_StartRecord(mgr_, conn, dir.File("no/such/dir.y4m").c_str()), -1);
  // Succeeds right after two refusals, so a failed start leaves no recording behind that would
  // block this one.
  EXPECT_EQ(KEVO_V2_StartRecord(mgr_, conn, file.c_str()), 0);
  kevo_sim::Advance(1000);  // no video: no picture to record
  EXPECT_EQ(KEVO_V2_StopRecord(mgr_, conn), -1);
  // The failed stop must leave no empty file. The second stop fails as well, since nothing is
  // being recorded any more.
  EXPECT_FALSE(std::ifstream(file).good());
  EXPECT_EQ(KEVO_V2_StopRecord(mgr_, conn), -1);
}

TEST_F(DeviceSimTest, SerialTalkAudioFisheyeAndExceptionHook) {
  // Not Quiet(), because this test waits for sound. The talk result is set to fail so that ok=0
  // can be told from success.
  kevo_sim::DeviceScript s;
  s.fisheye = true;
  s.fisheye_notify = 3;
  s.talk_ok = false;
  kevo_sim::SetScript("d", s);
  const KevoHandle conn = Connect("d");
  kevo_sim::Advance(20);
  // The device sends serial data back, so this returns as "vcon 1 hello".
  KEVO_V2_SendData(mgr_, "hello", 5, conn, 0);
  // The last argument comes back as the type. Commands 0 and 2 each get a result, while 1 gets
  // none, so only two speak entries are expected.
  SpeakCommand(mgr_, conn, 0, 0);
  SpeakCommand(mgr_, conn, 0, 1);
  SpeakCommand(mgr_, conn, 0, 2);
  kevo_sim::Advance(10);
  // The third argument picks the stream. Stream 1 comes as 176x144, where the tests that open
  // stream 0 see 352x288.
  KEVO_V2_OpenVideo(mgr_, 0, 1, 0, conn, nullptr);
  kevo_sim::Advance(200);
  kevo_sim::RaiseException();
  kevo_sim::Advance(0);
  const auto events = seen_.Events();
  ASSERT_GE(events.size(), 6u);
  // Only the first six entries have a fixed order; sound follows at its own pace and is looked for
  // separately.
  EXPECT_THAT(std::vector<std::string>(events.begin(), events.begin() + 6),
              ElementsAre("connected 1", "fisheye 1 3", "vcon 1 hello", "speak type=0 ok=0", "speak type=2 ok=0",
                          "first 1 176x144 wall=0"));
  EXPECT_THAT(events, ::testing::Contains("audio 1 320"));
  EXPECT_EQ(seen_.exceptions, 1);
  EXPECT_THAT(kevo_sim::LogTexts(), ::testing::Contains("OnFisheyeNotify returned 7"));
}

TEST_F(DeviceSimTest, CallLogKeepsArgumentsAndOrder) {
  // Removes the manager creation logged in SetUp, so the log holds just the two calls below.
  kevo_sim::ClearLog();
  // The numbers taken before and after bracket those of the log entries, which shows that both
  // draw on one rising counter. A test can thus place its own steps among the logged calls.
  const std::uint64_t before = kevo_sim::NextSequence();
  // No connection 7 exists, yet the call is logged with its arguments as given, and a null url is
  // written as "(null)".
  KEVO_V2_OpenVideo(mgr_, 2, 1, 5, 7, nullptr);
  KEVO_V2_regLvDevice("c", "i", "o", "p", "n");
  const std::uint64_t after = kevo_sim::NextSequence();
  const auto log = kevo_sim::Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].text, "KEVO_V2_OpenVideo mgr=1 channel=2 stream=1 win=5 conn=7 url=(null)");
  EXPECT_EQ(log[1].text, "KEVO_V2_regLvDevice connstr=c identity_id=i iot_id=o product_key=p device_name=n");
  EXPECT_LT(before, log[0].sequence);
  EXPECT_LT(log[0].sequence, log[1].sequence);
  EXPECT_LT(log[1].sequence, after);
}

// Neither 0 nor the handle after the only manager's is a manager, and both give the null handle 0
// instead of a connector.
TEST_F(DeviceSimTest, WrongManagerIsIgnored) {
  EXPECT_EQ(KEVO_V2_CreateConnector(0), 0u);
  EXPECT_EQ(KEVO_V2_CreateConnector(mgr_ + 1), 0u);
}

}  // namespace
