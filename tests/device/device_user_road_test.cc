// The page's device commands as a user uses them, one road per row: commands
// and time on the stand-in library's clock, then the page events of one kind
// and the files that came out, read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/sim/test_picture.h"
#include "tests/device/device_test_support.h"
#include "tests/support/temp_dir.h"

namespace cv::test {
namespace {

// A YUV4MPEG2 file as read back: picture size, picture count and length.
struct Y4mFile {
  int width = 0;
  int height = 0;
  int frames = 0;
  int seconds = 0;
  bool operator==(const Y4mFile&) const = default;
};

void PrintTo(const Y4mFile& f, std::ostream* os) {
  *os << f.width << "x" << f.height << ", " << f.frames << " pictures, " << f.seconds << " s";
}

Y4mFile ReadY4m(const std::string& path) {
  const std::string bytes = ReadFile(path);
  Y4mFile f;
  int num = 0;
  int den = 0;
  if (std::sscanf(bytes.c_str(), "YUV4MPEG2 W%d H%d F%d:%d", &f.width, &f.height, &num, &den) != 4) return {};
  const std::size_t body = bytes.find('\n') + 1;
  const std::size_t picture = std::string("FRAME\n").size() + kevo_sim::I420Size(f.width, f.height);
  f.frames = static_cast<int>((bytes.size() - body) / picture);
  f.seconds = num > 0 ? static_cast<int>(static_cast<long long>(f.frames) * den / num) : 0;
  return f;
}

// The download progress events of one connection whose usrdata is `usrdata`.
std::vector<std::string> Progress(int usrdata, std::initializer_list<int> numbers) {
  std::vector<std::string> events;
  for (const int n : numbers) {
    events.push_back(R"({"cmd":"OnDownLoadProgressUpdate", "handle":1, "progressnum":)" + std::to_string(n) +
                     R"(, "conn":1, "usrdata":)" + std::to_string(usrdata) + "}");
  }
  return events;
}

struct Step {
  const char* command;
  PageValue args;
  std::uint64_t then_ms;  // virtual time let pass after the command
};

struct Road {
  const char* name;
  std::vector<Step> steps;
  const char* events_of;             // the page events compared: those that hold this text
  std::vector<std::string> events;   // exactly these, in this order
  std::vector<std::pair<const char*, Y4mFile>> files;
  std::vector<const char*> no_files = {};  // files that must not be there
};

class DeviceUserRoadTest : public DeviceCommandTest {};

TEST_F(DeviceUserRoadTest, Roads) {
  TempDir dir;
  const auto file = [&dir](const char* name) { return Str(dir.File(name)); };
  const auto dev = [](double ctx, double win) {
    return Dict({{"connstr", Str("d")}, {"ctx", Num(ctx)}, {"winindex", Num(win)}});
  };
  const Road roads[] = {
      {"search asked while the device connects",
       {{"connectandsearchrecord",
         Dict({{"ctx", Num(12)}, {"connstr", Str("d")}, {"starttime", Num(0)}, {"endtime", Num(7200)}}), 100}},
       "\"On",
       {R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":12, "usrdata":12})",
        R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":12})",
        R"({"cmd":"OnSearchRecData", "handle":1, "starttime":0, "endtime":600, "type":0, "conn":1, "theend":0, "usrdata":12})",
        R"({"cmd":"OnSearchRecData", "handle":1, "starttime":3600, "endtime":4200, "type":0, "conn":1, "theend":0, "usrdata":12})",
        R"({"cmd":"OnSearchRecData", "handle":1, "starttime":7200, "endtime":7800, "type":0, "conn":1, "theend":1, "usrdata":12})"},
       {}},
      {"recording of a connection shown in two windows",
       {{"connectvideo", dev(1, 1), 100},
        {"openvideo", Dict({{"conn", Num(1)}, {"winindex", Num(2)}}), 100},
        {"startrecord", Dict({{"conn", Num(1)}, {"filename", file("two.y4m")}}), 3000},
        {"stoprecord", Dict({{"conn", Num(1)}}), 0}},
       "OnFirstFrame",
       {R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":0, "conn":1, "usrdata":1, "videowidth":352, "videoheight":288})",
        R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":0, "conn":1, "usrdata":2, "videowidth":352, "videoheight":288})"},
       {{"two.y4m", {352, 288, 75, 3}}}},
      {"recording across a change of stream",
       {{"connectvideo", dev(1, 1), 100},
        {"startrecord", Dict({{"conn", Num(1)}, {"filename", file("change.y4m")}}), 1000},
        {"changestreammode", Dict({{"conn", Num(1)}, {"oldstreamid", Num(0)}, {"streamid", Num(1)}, {"winindex", Num(1)}}),
         1000},
        {"stoprecord", Dict({{"conn", Num(1)}}), 0}},
       "OnFirstFrame",
       {R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":0, "conn":1, "usrdata":1, "videowidth":352, "videoheight":288})",
        R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":0, "conn":1, "usrdata":1, "videowidth":176, "videoheight":144})"},
       {{"change.y4m", {352, 288, 50, 2}}}},
      {"recording asked before the sub-stream opens",
       {{"connect", dev(2, 0), 100},
        {"startrecord", Dict({{"conn", Num(1)}, {"filename", file("later.y4m")}}), 0},
        {"openvideo", Dict({{"conn", Num(1)}, {"stream", Num(1)}, {"winindex", Num(3)}}), 1000},
        {"stoprecord", Dict({{"conn", Num(1)}}), 0}},
       "OnFirstFrame",
       {R"({"cmd":"OnFirstFrame", "handle":1, "wallmode":0, "conn":1, "usrdata":3, "videowidth":176, "videoheight":144})"},
       {{"later.y4m", {176, 144, 25, 1}}}},
      {"download of a long record",
       {{"connect", dev(1, 0), 100},
        {"startdownloadplayback",
         Dict({{"conn", Num(1)}, {"starttime", Num(3600)}, {"endtime", Num(4200)}, {"output_file", file("long.y4m")}}),
         2000}},
       "OnDownLoadProgressUpdate",
       Progress(1, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 99999}),
       {{"long.y4m", {176, 144, 600, 600}}}},
      {"download asked while the device connects",
       {{"connect", dev(2, 0), 0},
        {"startdownloadplayback",
         Dict({{"conn", Num(1)}, {"starttime", Num(7200)}, {"endtime", Num(7260)}, {"output_file", file("early.y4m")}}),
         2000}},
       "\"cmd\":\"On",
       [] {
         std::vector<std::string> events = {R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":0, "usrdata":2})",
                                            R"({"cmd":"OnConnected","error":0,"handle":1,"conn":1, "usrdata":2})"};
         for (const std::string& e : Progress(2, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 99999})) {
           events.push_back(e);
         }
         return events;
       }(),
       {{"early.y4m", {176, 144, 60, 60}}}},
      {"search and download asked of a device that then fails to connect",
       {{"connectandsearchrecord", Dict({{"ctx", Num(4)}, {"connstr", Str("bad")}, {"endtime", Num(7200)}}), 0},
        {"startdownloadplayback",
         Dict({{"conn", Num(1)}, {"starttime", Num(0)}, {"endtime", Num(60)}, {"output_file", file("none.y4m")}}),
         2000}},
       "\"cmd\":\"On",
       {R"({"cmd":"OnBeforeConnect", "conn":1, "winIndex":4, "usrdata":4})",
        R"({"cmd":"OnDisconnected","error":-110,"handle":1,"conn":1, "usrdata":4})",
        R"({"cmd":"OnSearchRecData", "handle":1, "starttime":0, "endtime":0, "type":0, "conn":1, "theend":1, "usrdata":4})",
        R"({"cmd":"OnDownLoadProgressUpdate", "handle":1, "progressnum":88888, "conn":1, "usrdata":4})"},
       {},
       {"none.y4m"}},
      {"playback at its time, fast, to the end of the record",
       {{"connect", dev(1, 0), 100},
        {"startplayback", Dict({{"conn", Num(1)}, {"starttime", Num(7200)}, {"endtime", Num(9000)}, {"winIndex", Num(6)}}),
         2000},
        {"fastPlayBack", Dict({{"conn", Num(1)}, {"fast", Num(8)}}), 80000},
        {"continueplayback", Dict({{"conn", Num(1)}, {"winIndex", Num(6)}}), 5000}},
       "OnPlaybackUpdateTime",
       [] {
         std::vector<std::string> events;
         for (int t = 7201; t <= 7800; ++t) {
           events.push_back(R"({"cmd":"OnPlaybackUpdateTime","handle":1,"time":)" + std::to_string(t) +
                            R"(,"conn":1,"usrdata":6})");
         }
         return events;
       }(),
       {}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    dispatcher_.reset();
    environment_.reset();
    client_.reset();
    kevo_sim::Reset();
    table_ = SdkCallbackTable{};
    InstallSdkCallbacks(table_);
    video_.mgr = KEVO_V2_CreateConnectorManager(0, &table_);
    client_ = std::make_unique<DeviceClient>(sink_, video_, table_, [](std::string_view) {});
    environment_ = std::make_unique<CapturingEnvironment>(video_, *client_);
    dispatcher_ = std::make_unique<CommandDispatcher>(*environment_);
    RegisterDeviceCommands(*dispatcher_, *client_);
    kevo_sim::DeviceScript script;
    script.audio_interval_ms = 0;
    kevo_sim::SetScript("d", script);
    script.connect = kevo_sim::ConnectOutcome::kFail;
    script.connect_error = -110;
    kevo_sim::SetScript("bad", script);
    sink_.Clear();
    for (const Step& step : road.steps) {
      EXPECT_TRUE(Run(step.command, step.args)) << step.command;
      kevo_sim::Advance(step.then_ms);
    }
    std::vector<std::string> events;
    for (const std::string& text : sink_.Texts()) {
      if (text.find(road.events_of) != std::string::npos) events.push_back(text);
    }
    EXPECT_THAT(events, ::testing::ElementsAreArray(road.events));
    for (const auto& [name, expected] : road.files) EXPECT_EQ(ReadY4m(dir.File(name)), expected) << name;
    for (const char* name : road.no_files) EXPECT_FALSE(std::ifstream(dir.File(name)).good()) << name;
  }
}

}  // namespace
}  // namespace cv::test
