// Page commands below the page: the input read as a command's bytes from the
// web process, then a command of any shape, built from the input,
// for a command of the table that the input picks, through the dispatcher and
// the real command bodies, with fakes behind them (the page, the windows, the
// message box, the folder picker, the video side and the stand-in device
// library on its manual clock). Runs in a folder of its own, which is also the
// per-user folder; the register is left unavailable, as its SQL is the page's
// to run. Nothing may crash, read out of bounds or leak.
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/command_dispatcher.h"
#include "bridge/command_table.h"
#include "bridge/page_message.h"
#include "bridge/page_value.h"
#include "client/loading_box.h"
#include "client/utility_commands.h"
#include "device/device_client.h"
#include "device/device_commands.h"
#include "device/sdk_callbacks.h"
#include "platform/message_box.h"
#include "sdk/sim/sim_control.h"
#include "services/file_manager.h"
#include "tests/bridge/fake_command_environment.h"
#include "tests/client/fake_utility_windows.h"
#include "tests/device/fake_device_video.h"
#include "tests/services/fakes.h"

namespace {

// Names the bodies read, so that the input reaches them often.
constexpr const char* kKeys[] = {
    "Data",      "FileName",  "Msg",       "accesstoken", "addr",     "auth_code", "channel",   "conn",
    "connstr",   "count",     "ctx",       "currentwindows", "data",  "device_name", "endDate", "endtime",
    "fast",      "file",      "filename",  "identity_id", "index",    "iot_id",    "mode",      "oldstreamid",
    "param1",    "param2",    "path",      "path1",       "path2",    "product_key", "protocol", "requestCode",
    "sqlstr",    "startDate", "starttime", "str",         "stream",   "streamid",  "text",      "timeout",
    "title",     "type",      "url",       "userClose",   "username", "winIndex",  "winindex",  "verify",
    "installmode", "isfisheye", "command"};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ == size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::int32_t Int32() {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = bits << 8 | Byte();
    return static_cast<std::int32_t>(bits);
  }
  std::string Text() {
    std::size_t length = Byte();
    if (length == 255) length = static_cast<std::size_t>(Byte()) << 8 | Byte();  // now and then a long one
    length = std::min(length, size_ - at_);
    std::string text(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return text;
  }
  std::string Name() {
    const std::uint8_t pick = Byte();
    return pick < 2 * std::size(kKeys) ? kKeys[pick % std::size(kKeys)] : Text();
  }
  double Number() {
    switch (Byte() % 4) {
      case 0: return static_cast<std::int8_t>(Byte());
      case 1: return Int32();
      case 2: {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | Byte();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      default: return Byte() * 0.5;
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Texts may name files that the commands write (the page's files, recordings,
// downloads, snapshots): none leads out of the fuzzer's own folder, no
// absolute path and no step up, so that a fuzzing run never touches the
// user's files.
std::string InsideOwnFolder(std::string text) {
  if (!text.empty() && (text[0] == '/' || text[0] == '\\')) text.insert(0, ".");
  for (std::size_t at = text.find(".."); at != std::string::npos; at = text.find("..", at)) text.replace(at, 2, "__");
  return text;
}

cv::PageValue Value(Input& in, int depth);

cv::PageValue Members(Input& in, int depth) {
  cv::PageValue::Dictionary members;
  for (int count = in.Byte() % 16; count > 0 && !in.empty(); --count) {
    std::string name = in.Name();
    members.push_back({std::move(name), Value(in, depth + 1)});
  }
  return cv::PageValue::FromMembers(std::move(members));
}

cv::PageValue Value(Input& in, int depth) {
  const int kind = depth >= cv::kMaxPageValueDepth ? in.Byte() % 5 : in.Byte() % 7;
  switch (kind) {
    case 0: return cv::PageValue();
    case 1: return cv::PageValue::Bool(in.Byte() & 1);
    case 2: return cv::PageValue::Int(in.Int32());
    case 3: return cv::PageValue::Double(in.Number());
    case 4: return cv::PageValue::String(InsideOwnFolder(in.Text()));
    case 5: {
      cv::PageValue list = cv::PageValue::NewList();
      for (int count = in.Byte() % 8; count > 0 && !in.empty(); --count) {
        list.mutable_list().push_back(Value(in, depth + 1));
      }
      return list;
    }
    default: return Members(in, depth);
  }
}

class QuietSink : public cv::PageEventSink {
 public:
  void SendToPage(const std::string& text) override {
    if (text.empty()) std::abort();  // every event names itself
  }
};

struct QuietLoadingClient : cv::LoadingBoxClient {
  void SendToPage(const std::string&) override {}
  void SetInputPaused(int) override {}
};

struct FixedMessageBox : cv::MessageBoxShower {
  int ShowMsgTips(const std::string&, const std::string&, std::uint32_t) override { return 1; }
};

// The folder the commands' files go to, made once and removed at exit. Give
// the fuzzer its corpus folder as an absolute path: it writes there later.
std::string g_folder;

void EnterOwnFolder() {
  if (!g_folder.empty()) return;
  char folder[] = "/tmp/cv-page-commands-fuzz-XXXXXX";
  if (g_mkdtemp(folder) == nullptr || chdir(folder) != 0) std::abort();
  g_folder = folder;
  std::atexit([] { std::filesystem::remove_all(g_folder); });
  setenv("XDG_DATA_HOME", folder, 1);
  // The per-user folder, so that files are written.
  if (g_mkdir((std::string(folder) + "/FuzzUser").c_str(), 0700) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterOwnFolder();
  // The same bytes as the browser host reads a command from the web process.
  if (const auto decoded = cv::DecodePageValue(std::string_view(reinterpret_cast<const char*>(data), size))) {
    // What was read is sent on unchanged (texts were mended on the way in).
    const auto again = cv::DecodePageValue(cv::EncodePageValue(*decoded));
    if (!again || again->DebugString() != decoded->DebugString()) std::abort();
  }
  Input in(data, size);
  const cv::CommandEntry& entry = cv::kCommandTable[in.Byte() % cv::kCommandCount];

  kevo_sim::Reset();
  QuietSink page;
  cv::FakeDeviceVideo video;
  SdkCallbackTable table{};
  cv::InstallSdkCallbacks(table);
  video.mgr = KEVO_V2_CreateConnectorManager(0, &table);
  cv::FakeCommandEnvironment environment;
  environment.selected_window = in.Byte() % 64;
  cv::CommandDispatcher dispatcher(environment);
  {
    cv::DeviceClient device(page, video, table, [](std::string_view) {});
    cv::RegisterDeviceCommands(dispatcher, device);

    cv::FakeUtilityWindows windows;
    FixedMessageBox message_box;
    CFileManager files("FuzzUser");
    files.SetPlatform(nullptr, std::make_shared<FakePicker>(), nullptr);
    CLoadingBox loading_box;
    QuietLoadingClient loading_client;
    cv::UtilityCommandContext context;
    context.page = &page;
    context.windows = &windows;
    context.message_box = &message_box;
    context.files = &files;
    context.database = [] { return nullptr; };
    context.search_dev = [] {};
    context.loading_box = &loading_box;
    context.loading_client = &loading_client;
    context.need_log_file = [] { return true; };
    context.read_file_max_bytes = 1 << 16;
    cv::RegisterUtilityCommands(dispatcher, context);

    const cv::CommandSender sender = in.Byte() & 1 ? cv::CommandSender::kTrustedFrame : cv::CommandSender::kOtherFrame;
    // One or a few commands of the same name, so that state between them counts.
    for (int round = 0; round < 3 && (round == 0 || !in.empty()); ++round) {
      cv::PageValue command = Members(in, 0);
      command.Set("command", cv::PageValue::String(std::string(entry.name)));
      dispatcher.RunCommand(command, sender);
      kevo_sim::Advance(in.Byte() * 100);
    }
  }
  kevo_sim::Reset();
  return 0;
}
