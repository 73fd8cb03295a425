// What the browser tests share: GTK on the test thread, one web context that
// loads the page extension, a window per test with a client and its view,
// script run in the page, a dispatcher that records every command, and
// conditions waited for with generous deadlines.
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/command_dispatcher.h"
#include "bridge/dispatcher_thread.h"
#include "client/browser_host.h"
#include "client/simple_client.h"
#include "platform/main_queue.h"
#include "tests/bridge/fake_command_environment.h"

namespace cv::test {

// Runs the main loop until `done` holds; false after `seconds`.
bool WaitFor(const std::function<bool()>& done, int seconds = 60);

// The page's main frame runs `script`; its value as JSON ("undefined" for
// none), or "!" and the message of what it threw.
std::string EvalInPage(WebKitWebView* view, const std::string& script);

// file:// URI of an absolute path.
std::string FileUri(const std::string& path);

// Every command that reaches the dispatcher, as debug text, in order.
class RecordingDispatcher {
 public:
  RecordingDispatcher();
  cv::CommandDispatcher& dispatcher() { return dispatcher_; }
  std::vector<std::string> commands() const;
  // The same commands' names, each with "trusted" or "other" for its sender.
  std::vector<std::string> senders() const;

 private:
  cv::FakeCommandEnvironment environment_;
  cv::CommandDispatcher dispatcher_{environment_};
  mutable std::mutex lock_;
  std::vector<std::string> commands_;
  std::vector<std::string> senders_;
};

class BrowserTest : public ::testing::Test {
 protected:
  BrowserTest();
  ~BrowserTest() override;

  // A client with `setup` and its view in a shown window, loading `uri`;
  // returns when the first load has finished.
  void OpenBrowser(const std::string& uri, CSimpleClient::Setup setup);
  // The trust check of the program's own page folder.
  static cv::PageTrust ProgramTrust();
  // The program's stand-in page.
  static std::string StandInPageUri();

  int finished_loads() const { return finished_loads_; }

  RecordingDispatcher recorder_;
  cv::DispatcherThread dispatcher_thread_;
  std::unique_ptr<CSimpleClient> client_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

 private:
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  int finished_loads_ = 0;
};

}  // namespace cv::test
