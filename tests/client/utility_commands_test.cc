// The page's utility and window commands through the dispatcher, against
// fakes of the windows, the message box and the loading box, with the
// per-user folder and the working directory in temporary folders.
#include "client/utility_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "base/base64.h"
#include "device/device_commands.h"
#include "services/database_manager.h"
#include "services/file_manager.h"
#include "tests/bridge/fake_command_environment.h"
#include "tests/bridge/fake_page_sink.h"
#include "tests/client/fake_utility_windows.h"
#include "tests/device/fake_device_video.h"
#include "tests/services/fakes.h"
#include "tests/support/captured_stderr.h"
#include "tests/support/temp_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using test::CapturedStderr;
using test::ScopedTempCwd;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using Strings = std::vector<std::string>;

PageValue Str(std::string s) { return PageValue::String(std::move(s)); }
// Numbers go in as doubles, so tests can pass fractions and see how each command converts them:
// 2.7 arrives as type 2, while the page size keeps its fraction.
PageValue Num(double d) { return PageValue::Double(d); }
std::string B64(const std::string& s) { return CBase64().Encode(s); }

// Records each box as "caption|text|mode" and answers at once with a result the test sets
// beforehand. The mode is unsigned, so -1 from the page is recorded as 4294967295.
class FakeMessageBox : public MessageBoxShower {
 public:
  int ShowMsgTips(const std::string& caption, const std::string& text, std::uint32_t mode) override {
    shown.push_back(caption + "|" + text + "|" + std::to_string(mode));
    return result;
  }
  int result = 1;
  Strings shown;
};

// Keeps its own log, apart from windows_.calls, so that what goes through the loading box's client
// stays out of the call lists the tests compare.
struct RecordingLoadingClient : LoadingBoxClient {
  void SendToPage(const std::string& event) override { log.push_back(event); }
  void SetInputPaused(int paused) override { log.push_back("SetInputPaused " + std::to_string(paused)); }
  Strings log;
};

// Wires the real file manager, database and loading box to fake windows, picker and page, then
// registers the commands on a fresh dispatcher. A test acts through Run, then checks TakeEvents
// for replies and windows_.calls for window actions.
class UtilityCommandsTest : public ::testing::Test {
 protected:
  UtilityCommandsTest() : data_env_("XDG_DATA_HOME", data_.path().c_str()) {
    // The per-user folder has to exist first: a write does not create the folder it goes into.
    fs::create_directories(base());
    picker_ = std::make_shared<FakePicker>();
    files_.SetPlatform(nullptr, picker_, nullptr);
    context_.page = &page_;
    context_.windows = &windows_;
    context_.message_box = &message_box_;
    context_.files = &files_;
    // Opened on first use, so tests without SQL create no database file. The flag is tested before
    // the cached object, so a test can take the database away even after it was used.
    context_.database = [this]() -> CDatabaseManager* {
      if (!database_available_) return nullptr;
      if (!database_) database_ = std::make_unique<CDatabaseManager>(base() + "/cms_data.db", std::nullopt);
      return database_.get();
    };
    context_.search_dev = [this] { ++searches_; };
    context_.loading_box = &loading_box_;
    context_.loading_client = &loading_client_;
    // Reads the flag at each call, so a test can switch logging on or off without registering
    // again.
    context_.need_log_file = [this] { return need_log_file_; };
    // 1 MiB, small enough for a test to write a file one byte over the limit.
    context_.read_file_max_bytes = 1 << 20;
    Register();
  }

  void Register() {
    dispatcher_ = std::make_unique<CommandDispatcher>(env_);
    RegisterUtilityCommands(*dispatcher_, context_);
  }

  std::string base() const { return data_.path() + "/UtilityTest"; }

  // Sends one command as the page would: a dictionary with the name under "command" and the
  // arguments beside it. The sender defaults to the trusted frame; tests of access rules pass the
  // other one. The return value is the dispatcher's and does not tell success: reading a missing
  // file still returns true.
  bool Run(std::string_view command, std::vector<std::pair<std::string, PageValue>> keys = {},
           CommandSender sender = CommandSender::kTrustedFrame) {
    PageValue dict = PageValue::NewDictionary();
    dict.Set("command", Str(std::string(command)));
    for (auto& [key, value] : keys) dict.Set(key, std::move(value));
    return dispatcher_->RunCommand(dict, sender);
  }

  // The events sent since the last call.
  Strings TakeEvents() {
    // The page sink keeps its whole history, and taken_ counts the events already handed out.
    // After two events have been taken, the next call starts at index 2, so each check sees just
    // the replies to the commands run since.
    const Strings all = page_.events();
    Strings events(all.begin() + static_cast<std::ptrdiff_t>(taken_), all.end());
    taken_ = all.size();
    return events;
  }

  // Relative names such as "first.log" resolve against the working directory, so this keeps the
  // log files of the tests in a temporary folder.
  ScopedTempCwd cwd_;
  TempDir data_;
  // Members are built in declaration order: the folder, then the variable that points to it, then
  // the file manager. Moving files_ above this line would build it while the variable still names
  // the real user folder.
  ScopedEnv data_env_;
  CFileManager files_{"UtilityTest"};
  std::shared_ptr<FakePicker> picker_;
  FakeCommandEnvironment env_;
  FakePageSink page_;
  FakeUtilityWindows windows_;
  FakeMessageBox message_box_;
  CLoadingBox loading_box_;
  RecordingLoadingClient loading_client_;
  bool need_log_file_ = true;
  bool database_available_ = true;
  std::unique_ptr<CDatabaseManager> database_;
  int searches_ = 0;
  std::size_t taken_ = 0;
  UtilityCommandContext context_;
  // Declared last so that it is destroyed first, while the objects that its command bodies reach
  // through the context still exist.
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

// Guards against a table entry that nobody registers: a new command without a body fails here by
// name. Entries marked kNoAction are exempt.
TEST_F(UtilityCommandsTest, EveryCommandOfTheTableHasABody) {
  // The device commands' bodies come from their own registration.
  FakePageSink device_page;
  FakeDeviceVideo video;
  SdkCallbackTable table{};
  DeviceClient device(device_page, video, table);
  RegisterDeviceCommands(*dispatcher_, device);
  for (const CommandEntry& entry : kCommandTable) {
    if (entry.kind == CommandKind::kNoAction) continue;
    EXPECT_TRUE(dispatcher_->HasBody(entry.name)) << entry.name;
  }
}

TEST_F(UtilityCommandsTest, WriteThenReadReturnsTheBytesInBase64) {
  // The size counts bytes on disk: 8 for the first line with its CR LF and 7 for the second, 15 in
  // all.
  EXPECT_TRUE(Run("WriteFile", {{"FileName", Str("a.txt")}, {"Data", Str("line 1\r\nline 2\n")}}));
  EXPECT_EQ(TakeEvents(), Strings{R"({"cmd":"OnWriteFile","File":"a.txt","WritSize":15})"});
  EXPECT_EQ(test::ReadFile(base() + "/a.txt"), "line 1\r\nline 2\n");  // unchanged: no line-end translation

  EXPECT_TRUE(Run("ReadFile", {{"FileName", Str("a.txt")}}));
  // ReadSize is the length of the Base64 text, not of the file: 15 bytes become 20 characters.
  const std::string data = B64("line 1\r\nline 2\n");
  EXPECT_EQ(TakeEvents(), Strings{R"({"cmd":"OnReadFile","File":"a.txt","Data":")" + data + R"(","ReadSize":)" +
                                  std::to_string(data.size()) + "}"});
}

TEST_F(UtilityCommandsTest, WriteStopsAtAZeroByteAndRepliesWithThePagesName) {
  // The explicit length 5 keeps the zero byte in the string; built from the bare literal it would
  // already end at "ab".
  Run("WriteFile", {{"FileName", Str("sub dir/b \"q\".txt")}, {"Data", Str(std::string("ab\0cd", 5))}});
  // The folder does not exist: nothing written.
  EXPECT_EQ(TakeEvents(), Strings{R"({"cmd":"OnWriteFile","File":"sub dir/b \"q\".txt","WritSize":0})"});
  // The same command now succeeds and reports 2, the bytes before the zero.
  fs::create_directory(base() + "/sub dir");
  Run("WriteFile", {{"FileName", Str("sub dir/b \"q\".txt")}, {"Data", Str(std::string("ab\0cd", 5))}});
  EXPECT_EQ(TakeEvents(), Strings{R"({"cmd":"OnWriteFile","File":"sub dir/b \"q\".txt","WritSize":2})"});
  EXPECT_EQ(test::ReadFile(base() + "/sub dir/b \"q\".txt"), "ab");
  // Blanks and line feeds leave the whole reply, so the name comes back without them.
  Run("ReadFile", {{"FileName", Str("sub dir/b \"q\".txt")}});
  EXPECT_EQ(TakeEvents(), Strings{R"({"cmd":"OnReadFile","File":"subdir/b\"q\".txt","Data":"YWI=","ReadSize":4})"});
}

// Relative names that climb out of the folder, empty names and names with a zero byte are refused
// for the trusted frame too. An absolute path outside works for the trusted frame and is refused
// for another one.
TEST_F(UtilityCommandsTest, NamesOutsideTheUserFolderAreRefused) {
  TempDir elsewhere;
  const std::string outside = elsewhere.File("x.txt");
  const struct {
    std::string name;
    CommandSender sender;
    bool written;
  } cases[] = {
      {"../x.txt", CommandSender::kTrustedFrame, false},
      {"a/../../x.txt", CommandSender::kTrustedFrame, false},
      {"", CommandSender::kTrustedFrame, false},
      {std::string("x\0.txt", 6), CommandSender::kTrustedFrame, false},
      {outside, CommandSender::kOtherFrame, false},
      {outside, CommandSender::kTrustedFrame, true},
  };
  for (const auto& c : cases) {
    Run("WriteFile", {{"FileName", Str(c.name)}, {"Data", Str("abc")}}, c.sender);
    const Strings events = TakeEvents();
    // An assertion, because the next line indexes the first event. A refused write still replies,
    // with size 0.
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_THAT(events[0], HasSubstr(c.written ? "\"WritSize\":3}" : "\"WritSize\":0}")) << c.name;
  }
  EXPECT_EQ(test::ReadFile(outside), "abc");
  // Both climbing names would resolve to this path, one level above the user folder.
  EXPECT_FALSE(fs::exists(data_.path() + "/x.txt"));

  // Unlike a refused write, a refused read sends no reply at all.
  Run("ReadFile", {{"FileName", Str(outside)}}, CommandSender::kOtherFrame);
  EXPECT_EQ(TakeEvents(), Strings{});
  Run("ReadFile", {{"FileName", Str(outside)}}, CommandSender::kTrustedFrame);
  EXPECT_EQ(TakeEvents().size(), 1u);
}

TEST_F(UtilityCommandsTest, ConfigNamesAreReadAsAnsiText) {
  // The test's code page is UTF-8, so the conversion shows as the byte-order
  // mark that it drops and as the text ending at a zero byte.
  using namespace std::string_literals;
  // Both things the conversion removes are in here: the mark in front and the zero with its tail.
  // The 19 bytes shrink to 11 when converted, so the Base64 text has 16 characters instead of 28.
  const std::string bytes = "\xEF\xBB\xBF{\"a\":\"\xE4\xB8\xAD\"}\0tail"s;
  fs::create_directory(base() + "/conf");
  // The names show the matching rule: "config.json" anywhere in the name, case-sensitive. So
  // "myconfig.json.bak" is converted, while "Config.json" goes out byte for byte.
  for (const char* name : {"conf/config.json", "myconfig.json.bak", "Config.json", "settings.json"}) {
    std::ofstream(base() + "/" + std::string(name), std::ios::binary) << bytes;
  }
  const std::string converted = B64("{\"a\":\"\xE4\xB8\xAD\"}");
  const std::string unchanged = B64(bytes);
  const struct {
    const char* name;
    // A reference to one of the two strings above, which outlive the table.
    const std::string& data;
  } cases[] = {{"conf/config.json", converted},
               {"myconfig.json.bak", converted},
               {"Config.json", unchanged},
               {"settings.json", unchanged}};
  for (const auto& c : cases) {
    Run("ReadFile", {{"FileName", Str(c.name)}});
    EXPECT_EQ(TakeEvents(), Strings{std::string(R"({"cmd":"OnReadFile","File":")") + c.name + R"(","Data":")" + c.data +
                                    R"(","ReadSize":)" + std::to_string(c.data.size()) + "}"})
        << c.name;
  }
}

TEST_F(UtilityCommandsTest, WhatIsNoReadableRegularFileGivesALogLineAndNoReply) {
  fs::create_directory(base() + "/folder");
  ASSERT_EQ(mkfifo((base() + "/fifo").c_str(), 0600), 0);
  // One byte more than read_file_max_bytes allows.
  std::ofstream(base() + "/big") << std::string((1 << 20) + 1, 'x');
  for (const char* name : {"missing.txt", "folder", "fifo", "big"}) {
    // Captured anew for each name, so a line logged for an earlier file cannot satisfy the check.
    CapturedStderr log;
    // A read that waited for a writer would hang here.
    auto done = std::async(std::launch::async, [&] { return Run("ReadFile", {{"FileName", Str(name)}}); });
    // The destructor of a future from std::async waits for its task. Returning while the read
    // still hangs on the pipe would hang the test as well, so a writer is supplied before the
    // failure is reported.
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::ofstream(base() + "/fifo") << "x";  // let it go
      FAIL() << name << " blocked the dispatcher";
    }
    EXPECT_TRUE(done.get());
    EXPECT_EQ(TakeEvents(), Strings{}) << name;
    EXPECT_THAT(log.Text(), HasSubstr(std::string("ReadFile2Js name:") + name + " failed, no file! \n"));
  }
}

TEST_F(UtilityCommandsTest, PageLogWritesTheTextAsText) {
  {
    CapturedStderr log;
    // The percent signs would be expanded if the text were used as a format string, and "%n" would
    // even write to memory. They have to come out as they went in, followed by a line feed.
    Run("WriteJSLog", {{"str", Str("100%s done %d%n")}});
    EXPECT_THAT(log.Text(), HasSubstr("100%s done %d%n\n"));
  }
  need_log_file_ = false;
  CapturedStderr log;
  Run("WriteJSLog", {{"str", Str("unseen")}});
  EXPECT_THAT(log.Text(), Not(HasSubstr("unseen")));
  EXPECT_EQ(TakeEvents(), Strings{});
}

// A result of -1 means that logging is off. The refused names below get 0, the same as a real
// opening, so the checks on the file system are what show that nothing was created.
TEST_F(UtilityCommandsTest, PageLogFileOpensOnceBelowTheWorkingDirectory) {
  need_log_file_ = false;
  Run("OpenJSLogFile", {{"FileName", Str("off.log")}});
  EXPECT_EQ(TakeEvents(), Strings{R"({"cmd":"OnOpenJSLogFile","File":"off.log","Result":-1})"});
  EXPECT_FALSE(fs::exists("off.log"));

  need_log_file_ = true;
  TempDir elsewhere;
  // A parent path, an absolute path and an empty name: none may lead to a file outside the working
  // directory.
  for (const std::string& name : {std::string("../up.log"), elsewhere.File("abs.log"), std::string("")}) {
    Run("OpenJSLogFile", {{"FileName", Str(name)}});
    EXPECT_THAT(TakeEvents(), ::testing::ElementsAre(HasSubstr("\"Result\":0}"))) << name;
  }
  EXPECT_FALSE(fs::exists(cwd_.path() + "/../up.log"));
  EXPECT_FALSE(fs::exists(elsewhere.File("abs.log")));

  std::ofstream("first.log") << "old content";
  Run("OpenJSLogFile", {{"FileName", Str("first.log")}});
  // The first file stays the log for good: this call replies 0 but neither creates the second file
  // nor replaces the first.
  Run("OpenJSLogFile", {{"FileName", Str("second.log")}});
  EXPECT_EQ(TakeEvents(), (Strings{R"({"cmd":"OnOpenJSLogFile","File":"first.log","Result":0})",
                                   R"({"cmd":"OnOpenJSLogFile","File":"second.log","Result":0})"}));
  EXPECT_EQ(test::ReadFile("first.log"), "");  // emptied, and kept
  EXPECT_FALSE(fs::exists("second.log"));
}

TEST_F(UtilityCommandsTest, TokenIsEchoedAsJson) {
  // The quote and the backslash must be escaped for the reply to stay valid JSON, and the type 2.7
  // is cut to 2.
  Run("SendTokenForThird", {{"username", Str("a\"b")}, {"accesstoken", Str("t\\1")}, {"type", Num(2.7)}});
  EXPECT_EQ(TakeEvents(), Strings{R"({"cmd":"OnThirdLogin","type":2,"username":"a\"b","accesstoken":"t\\1"})"});
}

TEST_F(UtilityCommandsTest, ALongTokenIsCutAtAWholeCharacterAndStaysJson) {
  const std::string huge(10 << 20, 'x');
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xE4\xB8\xAD\"";  // three bytes, then an escape of two
  const struct {
    std::string username, token;
  } cases[] = {{"u", huge}, {huge, "t"}, {wide, wide}, {"u", "x" + wide}};
  for (const auto& c : cases) {
    Run("SendTokenForThird", {{"username", Str(c.username)}, {"accesstoken", Str(c.token)}, {"type", Num(1)}});
    const Strings events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_LE(events[0].size(), 511u);
    Json::Value reply;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(events[0].data(), events[0].data() + events[0].size(), &reply, &errors)) << events[0];
    EXPECT_EQ(reply["cmd"].asString(), "OnThirdLogin");
    EXPECT_EQ(reply["type"].asInt(), 1);
    EXPECT_TRUE(c.username.starts_with(reply["username"].asString()));
    EXPECT_TRUE(c.token.starts_with(reply["accesstoken"].asString()));
    // Cut only where the text would not fit.
    EXPECT_GT(events[0].size() + 6, 511u);
  }
}

TEST_F(UtilityCommandsTest, MessageBoxShowsTheDecodedTextsAndRepliesItsResult) {
  message_box_.result = 7;
  // An empty title decodes to an empty caption, markup passes through untouched, and 0x24 is shown
  // as 36.
  Run("MsgTips", {{"title", Str("")}, {"Msg", Str(B64("<b>\xE4\xB8\xAD</b>"))}, {"mode", Num(0x24)}});
  message_box_.result = 0;
  // The byte FF is not valid UTF-8, so the box shows U+FFFD, the bytes EF BF BD.
  Run("MsgTips", {{"title", Str(B64("T"))}, {"Msg", Str(B64("\xFF"))}, {"mode", Num(-1)}});
  EXPECT_EQ(message_box_.shown, (Strings{"|<b>\xE4\xB8\xAD</b>|36", "T|\xEF\xBF\xBD|4294967295"}));
  EXPECT_EQ(TakeEvents(), (Strings{R"({"cmd":"OnMsgTips","result":7})", R"({"cmd":"OnMsgTips","result":0})"}));
}

// Each row gives a command, its keys, the window calls in order and the replies. Window indexes
// run from 0 to 63: 64 and -1 are answered with -1 and reach no window. The split mode is narrowed
// to a signed byte, so 200 becomes 200 - 256 = -56. The rows with neither calls nor events are
// commands that are accepted and do nothing.
TEST_F(UtilityCommandsTest, WindowCommands) {
  const struct {
    std::string command;
    std::vector<std::pair<std::string, PageValue>> keys;
    Strings calls;
    Strings events;
  } cases[] = {
      {"SoftDoubleClik",
       {{"winIndex", Num(63)}},
       {"SoftDoubleClick 63"},
       {R"({"cmd":"OnSoftDoubleClik","winIndex":63,"Result":0})"}},
      {"SoftDoubleClik", {{"winIndex", Num(64)}}, {}, {R"({"cmd":"OnSoftDoubleClik","winIndex":64,"Result":-1})"}},
      {"SoftDoubleClik", {{"winIndex", Num(-1)}}, {}, {R"({"cmd":"OnSoftDoubleClik","winIndex":-1,"Result":-1})"}},
      {"SetVideoWinMax",
       {{"winIndex", Num(0)}},
       {"SetVideoWinMax 0"},
       {R"({"cmd":"OnSetVideoWinMax","winIndex":0,"Result":0})"}},
      {"SetVideoWinMax", {{"winIndex", Num(64)}}, {}, {R"({"cmd":"OnSetVideoWinMax","winIndex":64,"Result":-1})"}},
      {"splitscreen", {{"mode", Num(200)}}, {"RequestSplit -56"}, {}},
      {"splitscreen", {{"mode", Num(3)}}, {"RequestSplit 3"}, {}},
      {"GetBrowserWH", {{"nWidth", Num(1280.75)}, {"nHeight", Num(720.5)}}, {"SetPageWidth 1280.75 720.5"}, {}},
      {"showrenderwind", {}, {"ShowRenderWindows"}, {}},
      {"hiderenderwind", {}, {"HideRenderWindows"}, {}},
      {"openWeb",
       {{"url", Str("https://example.com/login")}},
       {"HideRenderWindows", "LoadUrl https://example.com/login"},
       {}},
      {"closeWeb", {}, {"ShowRenderWindows", "LoadStartPage"}, {}},
      {"ShowLoginEnd", {}, {"ShowLoginEnd", "ShowMaximized"}, {}},
      {"setFullScreen", {}, {"SetFullScreen 1"}, {}},
      {"endFullScreen", {}, {"SetFullScreen 0"}, {}},
      {"changewindows", {{"currentwindows", Num(4)}}, {}, {}},
      {"switchmode", {{"mode", Num(1)}, {"winIndex", Num(2)}}, {}, {}},
      {"setscreencount", {{"count", Num(9)}}, {}, {}},
  };
  for (const auto& c : cases) {
    // The fake windows keep adding to their list, so it is emptied before each row.
    windows_.calls.clear();
    EXPECT_TRUE(Run(c.command, c.keys)) << c.command;
    EXPECT_EQ(windows_.calls, c.calls) << c.command;
    EXPECT_EQ(TakeEvents(), c.events) << c.command;
  }
}

TEST_F(UtilityCommandsTest, MainWindowCommandsDoNothingOnceItIsGone) {
  windows_.main_window = false;
  for (const char* command : {"setFullScreen", "endFullScreen", "ShowLoginEnd"}) Run(command);
  // The ShowLoginEnd call still goes through; the ShowMaximized that follows it when the main
  // window exists is dropped.
  EXPECT_EQ(windows_.calls, Strings{"ShowLoginEnd"});
}

TEST_F(UtilityCommandsTest, LoadingBoxFillsTheStateAndPausesInput) {
  Run("LoadingBox", {{"text", Str(B64("\xE5\x8A\xA0\xE8\xBD\xBD"))}, {"timeout", Num(3.9)}, {"userClose", Num(-2)}});
  // Input is paused before the box is shown, and the order is part of the check.
  EXPECT_EQ(windows_.calls, (Strings{"SetInputPaused 1", "ShowLoadingAsync"}));
  EXPECT_EQ(TakeEvents(), Strings{});  // the box reports its own opening
  const CLoadingBox::Request request = loading_box_.CurrentRequest();
  EXPECT_EQ(request.text, "\xE5\x8A\xA0\xE8\xBD\xBD");
  // The timeout 3.9 is cut to 3, and the userClose value -2 becomes 1 because it is not zero.
  EXPECT_EQ(request.timeout, 3);
  EXPECT_EQ(request.user_close, 1);
  EXPECT_EQ(loading_box_.client(), &loading_client_);

  // The box opens; the page asks it to close.
  LoadingDialogModel box(loading_box_);
  box.Open();
  windows_.calls.clear();
  Run("CloseLoadingBox");
  EXPECT_EQ(windows_.calls, Strings{"SetInputPaused 0"});
  EXPECT_TRUE(box.OnTick().close);
}

// Each pass takes away one of the two things the command needs: first the video, then the main
// window. Either way the page is told "failed", input is not paused and no new box is shown.
TEST_F(UtilityCommandsTest, LoadingBoxWithoutVideoOrMainWindowFails) {
  for (const bool video : {false, true}) {
    windows_.has_video = video;
    windows_.main_window = !video;
    loading_box_.SetClient(&loading_client_);
    loading_box_.SetRequest("", -1, 0);
    // A box that is already open when the command fails, to see that it does not stay on screen.
    LoadingDialogModel open_box(loading_box_);
    open_box.Open();
    windows_.calls.clear();
    Run("LoadingBox", {{"text", Str(B64("x"))}, {"timeout", Num(1)}});
    EXPECT_EQ(windows_.calls, Strings{});
    EXPECT_EQ(TakeEvents(), Strings{R"({"cmd":"OnLoadingBox","result":"failed"})"});
    EXPECT_TRUE(open_box.OnTick().close);  // an open box is asked to close
  }
  windows_.calls.clear();
  // The last pass left the main window gone, so now both are missing and closing must not touch
  // the input state.
  windows_.has_video = false;
  Run("CloseLoadingBox");
  EXPECT_EQ(windows_.calls, Strings{});
}

TEST_F(UtilityCommandsTest, DatabaseCommandsLogNoSqlText) {
  CapturedStderr log;
  Run("excuteSql",
      {{"sqlstr", Str("CREATE TABLE t(secret TEXT); INSERT INTO t VALUES('pw1');")}, {"requestCode", Str("r1")}});
  Run("excuteSelectSql", {{"sqlstr", Str("SELECT secret FROM t")}, {"requestCode", Str("r2")}});
  const Strings events = TakeEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_THAT(events[0], HasSubstr("\"cmd\":\"excuteSql\""));
  EXPECT_THAT(events[1], HasSubstr("\"cmd\":\"OnexcuteSelectSql\""));
  EXPECT_THAT(events[1], HasSubstr("pw1"));
  // The log gives the length of the statement in place of its text: "SELECT secret FROM t" has 20
  // characters. The request code is logged as it is, so an entry can still be matched to its
  // request.
  EXPECT_THAT(log.Text(), HasSubstr("##Do excuteSelectSql sqlstr:(20 bytes) code:r2\n"));
  EXPECT_THAT(log.Text(), Not(HasSubstr("SELECT secret")));

  // The database is already open by now, but the context hands out null from here on. Both
  // commands then log an error and send no reply.
  database_available_ = false;
  Run("excuteSelectSql", {{"sqlstr", Str("SELECT 1")}, {"requestCode", Str("r3")}});
  Run("excuteSql", {{"sqlstr", Str("SELECT 1")}, {"requestCode", Str("r4")}});
  EXPECT_EQ(TakeEvents(), Strings{});
  EXPECT_THAT(log.Text(), HasSubstr("## CDatabaseManager instan error!"));
}

TEST_F(UtilityCommandsTest, FolderCommandsReplyTheirResult) {
  fs::create_directories(base() + "/rec");
  std::ofstream(base() + "/rec/file.mp4") << "x";
  // Creates both missing levels at once and accepts the trailing slash.
  Run("CreateDir", {{"path", Str(base() + "/new/deeper/")}});
  Run("CreateDir", {{"path", Str("../up/x")}});
  // Runs while the folder still holds the file, and the next command then deletes that file on its
  // own.
  Run("DeleteFile", {{"path", Str(base() + "/rec")}});  // a folder stays
  Run("DeleteFile", {{"path", Str(base() + "/rec/file.mp4")}});
  Run("opendir", {{"path", Str(base() + "/rec")}});  // no folder opener here
  EXPECT_EQ(TakeEvents(),
            (Strings{R"({"cmd":"OnCreateDir","result":"success"})", R"({"cmd":"OnCreateDir","result":"failed"})",
                     R"({"cmd":"OnDeleteFile","result":"failed"})", R"({"cmd":"OnDeleteFile","result":"success"})",
                     R"({"cmd":"OnOpendir","result":"failed"})"}));
  EXPECT_TRUE(fs::is_directory(base() + "/new/deeper"));
  EXPECT_TRUE(fs::is_directory(base() + "/rec"));
  EXPECT_FALSE(fs::exists(base() + "/rec/file.mp4"));
}

TEST_F(UtilityCommandsTest, PickedFolderAndFileListGoToThePage) {
  picker_->answer = "/media/cam \"1\"";
  Run("selectpath");
  // No answer stands for a cancelled picker. The page still gets a reply, with an empty path, so
  // it is not left waiting.
  picker_->answer.reset();
  Run("selectpath");
  EXPECT_EQ(picker_->titles, (Strings{CFileManager::kPickerTitle, CFileManager::kPickerTitle}));
  EXPECT_EQ(TakeEvents(),
            (Strings{R"({"cmd":"OnSelectPath","path":"/media/cam \"1\""})", R"({"cmd":"OnSelectPath","path":""})"}));

  fs::create_directories(base() + "/rec");
  // The date in the name, 20240102, lies within the range asked for below.
  std::ofstream(base() + "/rec/a_b_c_d_20240102_x.mp4") << "x";
  Run("getfilelist",
      {{"path1", Str(base() + "/rec")}, {"path2", Str("")}, {"startDate", Num(20240101)}, {"endDate", Num(20240131)}});
  // The command passes on the file manager's own text unchanged, so the expected value comes from
  // the same call instead of a literal.
  EXPECT_EQ(TakeEvents(), Strings{files_.GetFileList(base() + "/rec", "", 20240101, 20240131)});
}

TEST_F(UtilityCommandsTest, SearchStartsDiscovery) {
  // Only starts the search through the callback in the context; the command itself sends no reply.
  Run("searchdev");
  EXPECT_EQ(searches_, 1);
  EXPECT_EQ(TakeEvents(), Strings{});
}

}  // namespace
}  // namespace cv
