#include "tests/client/browser/browser_fixture.h"

#include "platform/program_folder.h"
#include "tests/support/main_loop.h"

namespace cv::test {

namespace {

WebKitWebContext* SharedContext() {
  static WebKitWebContext* context = [] {
    cv::BrowserSetup setup;
    setup.extension_folder = cv::DefaultExtensionFolder();
    return cv::CreateWebContext(setup);
  }();
  return context;
}

void EnsureGtk() {
  static const bool ready = [] {
    cv::MainQueue::Get();  // attached to the main context before any thread posts
    return gtk_init_check(nullptr, nullptr);
  }();
  ASSERT_TRUE(ready) << "no display";
}

struct Evaluation {
  bool done = false;
  std::string result;
};

void OnEvaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    evaluation->result = std::string("!") + (error != nullptr ? error->message : "?");
    g_clear_error(&error);
  } else {
    if (jsc_value_is_undefined(value)) {
      evaluation->result = "undefined";
    } else {
      char* json = jsc_value_to_json(value, 0);
      evaluation->result = json != nullptr ? json : "undefined";
      g_free(json);
    }
    g_object_unref(value);
  }
  evaluation->done = true;
}

}  // namespace

bool WaitFor(const std::function<bool()>& done, int seconds) {
  return cv::test::PumpUntil(done, std::chrono::seconds(seconds));
}

std::string EvalInPage(WebKitWebView* view, const std::string& script) {
  Evaluation evaluation;
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, OnEvaluated, &evaluation);
  EXPECT_TRUE(WaitFor([&] { return evaluation.done; })) << script;
  return evaluation.result;
}

std::string FileUri(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

RecordingDispatcher::RecordingDispatcher() {
  for (const cv::CommandEntry& entry : cv::kCommandTable) {
    if (entry.kind == cv::CommandKind::kNoAction) continue;
    dispatcher_.Register(entry.name, [this](cv::CommandCall& call) {
      std::lock_guard<std::mutex> hold(lock_);
      commands_.push_back(call.command().DebugString());
      senders_.push_back(std::string(call.name()) + (call.from_trusted_frame() ? " trusted" : " other"));
      return true;
    });
  }
}

std::vector<std::string> RecordingDispatcher::commands() const {
  std::lock_guard<std::mutex> hold(lock_);
  return commands_;
}

std::vector<std::string> RecordingDispatcher::senders() const {
  std::lock_guard<std::mutex> hold(lock_);
  return senders_;
}

BrowserTest::BrowserTest() { EnsureGtk(); }

BrowserTest::~BrowserTest() {
  dispatcher_thread_.Stop();
  if (window_ != nullptr) gtk_widget_destroy(window_);
  // Let the view's last messages and the queue's tasks run out.
  WaitFor([] { return !g_main_context_pending(nullptr); }, 5);
}

void BrowserTest::OpenBrowser(const std::string& uri, CSimpleClient::Setup setup) {
  finished_loads_ = 0;
  client_ = std::make_unique<CSimpleClient>(recorder_.dispatcher(), dispatcher_thread_, cv::MainQueue::Get(),
                                            std::move(setup));
  cv::BrowserSetup browser_setup;
  browser_setup.need_debug = client_->need_debug();
  view_ = cv::CreateBrowser(client_.get(), SharedContext(), browser_setup, uri);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  ASSERT_TRUE(WaitFor([this] { return finished_loads_ > 0; })) << uri;
}

cv::PageTrust BrowserTest::ProgramTrust() {
  return cv::PageTrust(cv::ProgramFolder() + "/web/src", {}, {"SendTokenForThird", "closeWeb"});
}

std::string BrowserTest::StandInPageUri() { return FileUri(cv::ProgramFolder() + "/web/src/index.html"); }

void BrowserTest::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<BrowserTest*>(self)->finished_loads_++;
}

}  // namespace cv::test
