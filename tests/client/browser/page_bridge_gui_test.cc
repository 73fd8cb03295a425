#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/browser/browser_fixture.h"

namespace {

using cv::test::EvalInPage;
using cv::test::WaitFor;

class PageBridge : public cv::test::BrowserTest {
 protected:
  // The page's own first command, sent once it is loaded, comes first.
  void OpenStandInPage() {
    OpenBrowser(StandInPageUri(), CSimpleClient::Setup{false, ProgramTrust(), {}});
    ASSERT_TRUE(WaitFor([&] { return recorder_.commands().size() == 1; }));
    EXPECT_EQ(recorder_.commands()[0], R"({"command":"WriteJSLog","str":"page loaded"})");
  }

  // The page's received event texts.
  std::vector<std::string> Received() {
    const std::string json = EvalInPage(view_, "JSON.stringify(received)");
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value outer, list;
    std::string errors;
    // The evaluation's value is the JSON text of a JSON text.
    EXPECT_TRUE(reader->parse(json.data(), json.data() + json.size(), &outer, &errors)) << errors;
    const std::string inner = outer.asString();
    EXPECT_TRUE(reader->parse(inner.data(), inner.data() + inner.size(), &list, &errors)) << errors;
    std::vector<std::string> texts;
    for (const Json::Value& item : list) texts.push_back(item.asString());
    return texts;
  }

  int ReceivedCount() { return std::stoi(EvalInPage(view_, "received.length")); }
};

TEST_F(PageBridge, StandInPageCommandsReachTheDispatcherAsPageValues) {
  OpenStandInPage();
  EXPECT_EQ(EvalInPage(view_, "document.getElementById('openvideo').click()"), "undefined");
  ASSERT_TRUE(WaitFor([&] { return recorder_.commands().size() == 2; }));
  EXPECT_EQ(recorder_.commands()[1], R"({"command":"openvideo","conn":1.0,"channel":0.0,"stream":1.0,"winindex":-1.0})");

  EvalInPage(view_,
             "sendCommand({command: 'connect', n: 5, a: [5, 5.5, 'x', null, undefined, [true]], o: {d: {e: -0.5}},"
             " u: undefined, s: 'it\\'s \"\\u4e2d\\\\\\n'})");
  ASSERT_TRUE(WaitFor([&] { return recorder_.commands().size() == 3; }));
  EXPECT_EQ(recorder_.commands()[2],
            R"({"command":"connect","n":5.0,"a":[5,5.5,"x",null,null,[true]],"o":{"d":{"e":-0.5}},)"
            R"("s":"it's \"中\\\n"})");

  // Commands over the bounds never leave the page; later ones still do.
  EvalInPage(view_, "var o = {command: 'connect'}; o.self = o; sendCommand(o); sendCommand({command: 'disconnect'})");
  ASSERT_TRUE(WaitFor([&] { return recorder_.commands().size() == 4; }));
  EXPECT_EQ(recorder_.commands()[3], R"({"command":"disconnect"})");
}

TEST_F(PageBridge, EventsFromManyThreadsReachHandleMessageUnchangedAndInOrder) {
  OpenStandInPage();
  constexpr int kThreads = 8;
  constexpr int kEventsEach = 100;
  auto text = [](int thread, int i) {
    return "{\"cmd\":\"OnTest\", \"thread\":" + std::to_string(thread) + ", \"i\":" + std::to_string(i) +
           ", \"s\":\"it's \\\"q\\\" \\\\ \r\n \xe2\x80\xa8 \xe2\x80\xa9 \xe4\xb8\xad </script>\"}";
  };
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEventsEach; ++i) client_->SendToPage(text(t, i));
    });
  }
  for (std::thread& s : senders) s.join();
  ASSERT_TRUE(WaitFor([&] { return ReceivedCount() == kThreads * kEventsEach; }));
  std::map<int, int> next;
  for (const std::string& got : Received()) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value event;
    ASSERT_TRUE(reader->parse(got.data(), got.data() + got.size(), &event, nullptr)) << got;
    const int t = event["thread"].asInt();
    ASSERT_EQ(got, text(t, next[t]));
    next[t]++;
  }
}

TEST_F(PageBridge, EventsWithoutABrowserAreDroppedAndIllFormedTextIsMended) {
  cv::DispatcherThread thread;
  CSimpleClient early(recorder_.dispatcher(), thread, cv::MainQueue::Get(), CSimpleClient::Setup{false, ProgramTrust(), {}});
  early.SendToPage("{\"cmd\":\"lost\"}");  // no browser yet: dropped without a trace
  OpenStandInPage();
  client_->SendToPage("{\"cmd\":\"bad\xff\"}");
  client_->SendError("say \"no\"", 7);
  ASSERT_TRUE(WaitFor([&] { return ReceivedCount() == 2; }));
  EXPECT_EQ(Received(), (std::vector<std::string>{"{\"cmd\":\"bad\xef\xbf\xbd\"}",
                                                  R"({"cmd":"OnError", "err_code":"7", "err_msg":"say \"no\""})"}));
  thread.Stop();
}

}  // namespace
