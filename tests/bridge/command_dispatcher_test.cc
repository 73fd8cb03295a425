#include "bridge/command_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bridge/fake_command_environment.h"

namespace {

using cv::CommandCall;
using cv::PageValue;

PageValue Command(const std::string& name) {
  PageValue d = PageValue::NewDictionary();
  d.Set("command", PageValue::String(name));
  return d;
}

PageValue Message(PageValue command) {
  PageValue list = PageValue::NewList();
  list.mutable_list().push_back(std::move(command));
  return list;
}

class CommandDispatcherTest : public ::testing::Test {
 protected:
  // Registers a body for every command that takes one; each records its name.
  void RegisterRecorders() {
    for (const cv::CommandEntry& e : cv::kCommandTable) {
      if (e.kind == cv::CommandKind::kNoAction) continue;
      ASSERT_TRUE(dispatcher.Register(e.name, [this](CommandCall& call) {
        ran.emplace_back(call.name());
        return true;
      }));
    }
  }

  cv::FakeCommandEnvironment env;
  cv::CommandDispatcher dispatcher{env};
  std::vector<std::string> ran;
};

TEST_F(CommandDispatcherTest, EveryBodyRunsUnderItsOwnName) {
  RegisterRecorders();
  std::vector<std::string> expected;
  for (const cv::CommandEntry& e : cv::kCommandTable) {
    EXPECT_TRUE(dispatcher.OnProcessMessageReceived("postMessage", Message(Command(std::string(e.name)))));
    if (e.kind != cv::CommandKind::kNoAction) expected.emplace_back(e.name);
  }
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(env.standard_output, "SearchDevice SearchDevice 0000000000000000000000\n");
}

TEST_F(CommandDispatcherTest, MessagesThatRunNothing) {
  RegisterRecorders();
  PageValue no_command = PageValue::NewDictionary();
  no_command.Set("conn", PageValue::Double(3));
  PageValue not_text = PageValue::NewDictionary();
  not_text.Set("command", PageValue::Int(34));

  EXPECT_TRUE(dispatcher.OnProcessMessageReceived("postMessage", Message(Command("Connect"))));
  EXPECT_TRUE(dispatcher.OnProcessMessageReceived("postMessage", Message(Command(""))));
  EXPECT_TRUE(dispatcher.OnProcessMessageReceived("postMessage", Message(no_command)));
  EXPECT_TRUE(dispatcher.OnProcessMessageReceived("postMessage", Message(not_text)));
  EXPECT_FALSE(dispatcher.OnProcessMessageReceived("PostMessage", Message(Command("connect"))));
  EXPECT_FALSE(dispatcher.OnProcessMessageReceived("postMessage", Message(PageValue::String("connect"))));
  EXPECT_FALSE(dispatcher.OnProcessMessageReceived("postMessage", PageValue::NewList()));
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(env.standard_output, "");
}

TEST_F(CommandDispatcherTest, BodyResultAndArgumentsReachTheCaller) {
  std::vector<std::string> seen;
  ASSERT_TRUE(dispatcher.Register("openvideo", [&](CommandCall& call) {
    const int window = call.WindowW1(call.Number("winindex"));
    if (!call.RangeCheck(window)) return false;
    seen.push_back(std::to_string(call.Number("conn")) + "/" + std::to_string(call.Byte("channel")) + "/" +
                   std::to_string(window));
    return true;
  }));
  env.selected_window = 12;
  PageValue ok = Command("openvideo");
  ok.Set("conn", PageValue::Double(7.9));
  ok.Set("channel", PageValue::Double(200));
  ok.Set("winindex", PageValue::Double(-1));
  ok.Set("extra", PageValue::String("ignored"));
  EXPECT_TRUE(dispatcher.OnProcessMessageReceived("postMessage", Message(ok)));

  PageValue bad = ok;
  bad.Set("winindex", PageValue::Double(64));
  EXPECT_FALSE(dispatcher.OnProcessMessageReceived("postMessage", Message(bad)));

  EXPECT_EQ(seen, (std::vector<std::string>{"7/-56/12"}));
  EXPECT_EQ(env.standard_output, "command == openvideo index:64 error \n");
}

TEST_F(CommandDispatcherTest, RegistrationIsLimitedToCommandsWithBodies) {
  const auto body = [](CommandCall&) { return false; };
  EXPECT_FALSE(dispatcher.Register("Connect", body));
  EXPECT_FALSE(dispatcher.Register("SearchDevice", body));  // no action
  EXPECT_FALSE(dispatcher.Register("connect", nullptr));
  EXPECT_FALSE(dispatcher.HasBody("connect"));
  EXPECT_TRUE(dispatcher.OnProcessMessageReceived("postMessage", Message(Command("connect"))));  // no body yet

  EXPECT_TRUE(dispatcher.Register("connect", body));
  EXPECT_TRUE(dispatcher.HasBody("connect"));
  EXPECT_FALSE(dispatcher.OnProcessMessageReceived("postMessage", Message(Command("connect"))));
}

TEST_F(CommandDispatcherTest, GetCurrentPositionAsksForTheSelectedWindowOnly) {
  PageValue c = Command("getcurrentposition");
  c.Set("index", PageValue::Double(-1));
  EXPECT_TRUE(dispatcher.RunCommand(c));
  EXPECT_EQ(env.standard_output, "");
}

}  // namespace

namespace {

TEST_F(CommandDispatcherTest, BodiesLearnWhetherATrustedFrameSentTheCommand) {
  std::vector<bool> trusted;
  ASSERT_TRUE(dispatcher.Register("WriteFile", [&](CommandCall& call) {
    trusted.push_back(call.from_trusted_frame());
    return true;
  }));
  dispatcher.OnProcessMessageReceived("postMessage", Message(Command("WriteFile")), cv::CommandSender::kTrustedFrame);
  dispatcher.OnProcessMessageReceived("postMessage", Message(Command("WriteFile")), cv::CommandSender::kOtherFrame);
  dispatcher.RunCommand(Command("WriteFile"));  // unsaid: not trusted
  EXPECT_EQ(trusted, (std::vector<bool>{true, false, false}));
}

}  // namespace
