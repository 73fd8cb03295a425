// Shared by the device tests: a page sink whose events share the stand-in
// library's sequence, so that page events and device calls can be put in one
// order, and a fixture with a fresh simulated library, a callback table, a
// fake video side and a client.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command_dispatcher.h"
#include "bridge/page_event_sink.h"
#include "bridge/page_value.h"
#include "device/device_client.h"
#include "device/device_command_environment.h"
#include "device/device_commands.h"
#include "device/sdk_callbacks.h"
#include "sdk/sim/sim_control.h"
#include "tests/device/fake_device_video.h"

namespace cv::test {

class SequencedPageSink : public PageEventSink {
 public:
  void SendToPage(const std::string& text) override {
    std::lock_guard lock(mutex_);
    events_.push_back(kevo_sim::LogEntry{kevo_sim::NextSequence(), text});
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& e : events_) texts.push_back(e.text);
    return texts;
  }
  std::vector<kevo_sim::LogEntry> Entries() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<kevo_sim::LogEntry> events_;
};

// Builds a command dictionary: Dict({{"conn", PageValue::Double(3)}, ...}).
inline PageValue Dict(std::initializer_list<std::pair<std::string_view, PageValue>> members) {
  PageValue d = PageValue::NewDictionary();
  for (const auto& [name, value] : members) d.Set(name, value);
  return d;
}
inline PageValue Num(double v) { return PageValue::Double(v); }
inline PageValue Str(std::string v) { return PageValue::String(std::move(v)); }

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kevo_sim::Reset();
    sink_.Clear();
    video_.ClearCalls();
    video_.selected = 0;
    stdout_.clear();
    table_ = SdkCallbackTable{};
    InstallSdkCallbacks(table_);
    video_.mgr = KEVO_V2_CreateConnectorManager(0, &table_);
    client_ = std::make_unique<DeviceClient>(sink_, video_, table_, [this](std::string_view text) {
      std::lock_guard lock(stdout_mutex_);
      stdout_ += text;
    });
  }
  void TearDown() override { kevo_sim::Reset(); }

  // Device calls only (callbacks and start-up calls left out), as logged.
  static std::vector<std::string> DeviceCalls() {
    std::vector<std::string> calls;
    for (const std::string& t : kevo_sim::LogTexts()) {
      if (t.rfind("On", 0) == 0 || t.rfind("KEVO_V2_CreateConnectorManager", 0) == 0) continue;
      calls.push_back(t);
    }
    return calls;
  }

  // Page events ("page ...") and device calls and callbacks ("sdk ...") in one order.
  std::vector<std::string> Timeline() const {
    std::vector<std::pair<std::uint64_t, std::string>> all;
    for (const auto& e : sink_.Entries()) all.emplace_back(e.sequence, "page " + e.text);
    for (const auto& e : kevo_sim::Log()) {
      if (e.text.rfind("KEVO_V2_CreateConnectorManager", 0) == 0) continue;
      all.emplace_back(e.sequence, "sdk " + e.text);
    }
    std::sort(all.begin(), all.end());
    std::vector<std::string> out;
    for (auto& [seq, text] : all) out.push_back(std::move(text));
    return out;
  }

  std::string Stdout() {
    std::lock_guard lock(stdout_mutex_);
    return stdout_;
  }

  std::uint32_t ConnectWith(double ctx, double win = 0, const std::string& connstr = "dev") {
    return client_->Connect(Dict({{"connstr", Str(connstr)}, {"verify", Str("pw")}, {"ctx", Num(ctx)}}),
                            static_cast<std::int32_t>(win), 0, nullptr);
  }

  SdkCallbackTable table_{};
  SequencedPageSink sink_;
  FakeDeviceVideo video_;
  std::mutex stdout_mutex_;
  std::string stdout_;
  std::unique_ptr<DeviceClient> client_;
};

// The dispatcher's environment over the fake video side, standard output kept.
class CapturingEnvironment : public DeviceCommandEnvironment {
 public:
  using DeviceCommandEnvironment::DeviceCommandEnvironment;
  void WriteStandardOutput(std::string_view text) override { standard_output += text; }
  std::string standard_output;
};

// DeviceTest with a dispatcher that serves the device commands.
class DeviceCommandTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    environment_ = std::make_unique<CapturingEnvironment>(video_, *client_);
    dispatcher_ = std::make_unique<CommandDispatcher>(*environment_);
    RegisterDeviceCommands(*dispatcher_, *client_);
  }

  bool Run(std::string_view command, PageValue dict = PageValue::NewDictionary()) {
    dict.Set("command", Str(std::string(command)));
    return dispatcher_->RunCommand(dict);
  }

  std::unique_ptr<CapturingEnvironment> environment_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

}  // namespace cv::test
