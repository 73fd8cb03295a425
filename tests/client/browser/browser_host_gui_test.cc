#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "tests/client/browser/browser_fixture.h"
#include "tests/client/browser/local_http_server.h"
#include "bridge/page_message.h"
#include "tests/support/captured_stderr.h"
#include "tests/support/temp_dir.h"

namespace {

using cv::test::EvalInPage;
using cv::test::LocalHttpServer;
using cv::test::WaitFor;

std::string SessionKeys(WebKitWebView* view) { return EvalInPage(view, "sessionStorage.getItem('keys')"); }

void SendKey(WebKitWebView* view, GdkEventType type, guint keyval) {
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_widget_event(GTK_WIDGET(view), event);
  gdk_event_free(event);
}

int CountToplevels() {
  GList* windows = gtk_window_list_toplevels();
  int count = 0;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(w->data))) ++count;
  }
  g_list_free(windows);
  return count;
}

bool HasToplevelTitled(const char* title) {
  GList* windows = gtk_window_list_toplevels();
  bool found = false;
  for (GList* w = windows; w != nullptr; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t != nullptr && std::string(t) == title && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = true;
  }
  g_list_free(windows);
  return found;
}

class BrowserHost : public cv::test::BrowserTest {};

TEST_F(BrowserHost, CommandsFromAForeignFrameAreDroppedSaveTheAllowList) {
  LocalHttpServer server({{"/foreign.html",
                           {"Content-Type: text/html\r\n",
                            "<script>videoplugin.postMessage({command: 'excuteSql', sql: 'DELETE FROM t_user'});"
                            "videoplugin.postMessage({command: 'closeWeb'});"
                            "videoplugin.postMessage({command: 'SendTokenForThird', token: 'x'});</script>"}}});
  cv::test::TempDir program;
  std::filesystem::create_directories(program.File("web/src"));
  program.Write("web/src/frames.html", "<script>videoplugin.postMessage({command: 'GetBrowserWH'});</script>"
                                       "<iframe src='" + server.origin() + "/foreign.html'></iframe>");
  OpenBrowser(cv::test::FileUri(program.File("web/src/frames.html")),
              CSimpleClient::Setup{false, cv::PageTrust(program.File("web/src"), {}, {"SendTokenForThird", "closeWeb"}),
                                   {}});
  ASSERT_TRUE(WaitFor([&] { return recorder_.commands().size() == 3; }));
  std::vector<std::string> got = recorder_.commands();
  // The page's own command and the frame's may interleave; the frame's keep their order.
  std::erase(got, R"({"command":"GetBrowserWH"})");
  EXPECT_EQ(got, (std::vector<std::string>{R"({"command":"closeWeb"})", R"({"command":"SendTokenForThird","token":"x"})"}));
  // The bodies learn which frame was trusted (absolute file names depend on it).
  std::vector<std::string> senders = recorder_.senders();
  std::sort(senders.begin(), senders.end());
  EXPECT_EQ(senders, (std::vector<std::string>{"GetBrowserWH trusted", "SendTokenForThird other", "closeWeb other"}));
}

// A command too deep to convert, as a page message from `frame_uri`.
WebKitUserMessage* DeepCommand(const std::string& frame_uri) {
  cv::PageValue deep = cv::PageValue::NewDictionary();
  for (int i = 0; i <= cv::kMaxPageValueDepth; ++i) {
    cv::PageValue outer = cv::PageValue::NewDictionary();
    outer.Set("o", std::move(deep));
    deep = std::move(outer);
  }
  deep.Set("command", cv::PageValue::String("excuteSql"));
  return webkit_user_message_new(cv::kPostMessageName, cv::BuildPostMessageParameters(deep, frame_uri));
}

TEST_F(BrowserHost, TheSenderIsJudgedFirstAndCommandsAreReadOffTheMainLoop) {
  OpenBrowser(StandInPageUri(), CSimpleClient::Setup{false, ProgramTrust(), {}});
  constexpr char kUnread[] = "without a command dictionary";
  {
    // A foreign frame's command is dropped for its sender, unread.
    cv::test::CapturedStderr log;
    WebKitUserMessage* message = g_object_ref_sink(DeepCommand("http://127.0.0.1:9/x.html"));
    EXPECT_TRUE(client_->OnPageMessage(view_, message));
    g_object_unref(message);
    EXPECT_NE(log.Text().find("\"excuteSql\" dropped: sent by http://127.0.0.1:9"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find(kUnread), std::string::npos);
  }
  // A trusted frame's command is read on the dispatcher thread: while that is
  // held, the main loop has not looked inside it.
  cv::test::CapturedStderr log;
  std::promise<void> release;
  dispatcher_thread_.Post([held = release.get_future().share()] { held.wait(); });
  WebKitUserMessage* message = g_object_ref_sink(DeepCommand(StandInPageUri()));
  EXPECT_TRUE(client_->OnPageMessage(view_, message));
  g_object_unref(message);
  EXPECT_EQ(log.Text().find(kUnread), std::string::npos);
  release.set_value();
  EXPECT_TRUE(WaitFor([&] { return log.Text().find(kUnread) != std::string::npos; }));
}

TEST_F(BrowserHost, RepliesWithRowsOrFilesReachOnlyATrustedPage) {
  LocalHttpServer server({{"/foreign.html",
                           {"Content-Type: text/html\r\n",
                            "<script>var received = []; function handleMessage(t) { received.push(t); }</script>"}}});
  OpenBrowser(StandInPageUri(), CSimpleClient::Setup{false, ProgramTrust(), {}});
  const std::vector<std::string> replies = {
      R"({"cmd":"OnexcuteSelectSql","requestCode":"1","result":[]})", R"({"cmd":"excuteSql","requestCode":"2"})",
      R"({"cmd":"OnReadFile","File":"a","Data":"eA==","ReadSize":4})", R"({"cmd":"OnGetFileList","ResultList":[]})"};
  const std::string device_event = R"({"cmd":"OnDeviceEvent"})";
  for (const std::string& reply : replies) client_->SendToPage(reply);
  client_->SendToPage(device_event);
  ASSERT_TRUE(WaitFor([&] { return EvalInPage(view_, "received.length") == "5"; }));

  client_->LoadUrl(server.origin() + "/foreign.html");
  ASSERT_TRUE(WaitFor([&] { return finished_loads() == 2; }));
  cv::test::CapturedStderr log;
  for (const std::string& reply : replies) client_->SendToPage(reply);
  client_->SendToPage(device_event);
  // Delivered in order: once the device event is there, the replies were judged.
  ASSERT_TRUE(WaitFor([&] { return EvalInPage(view_, "received.length") == "1"; }));
  EXPECT_EQ(EvalInPage(view_, "received[0]"), "\"{\\\"cmd\\\":\\\"OnDeviceEvent\\\"}\"");
  EXPECT_NE(log.Text().find("reply \"OnReadFile\" dropped: the page is now " + server.origin()), std::string::npos)
      << log.Text();
}

TEST_F(BrowserHost, AListedOriginIsTrusted) {
  LocalHttpServer server({{"/login.html",
                           {"Content-Type: text/html\r\n",
                            "<script>videoplugin.postMessage({command: 'excuteSql', sql: 'x'});</script>"}}});
  OpenBrowser(server.origin() + "/login.html",
              CSimpleClient::Setup{false, cv::PageTrust("/nonexistent/web/src", {server.origin()}, {}), {}});
  ASSERT_TRUE(WaitFor([&] { return recorder_.commands().size() == 1; }));
  EXPECT_EQ(recorder_.commands()[0], R"({"command":"excuteSql","sql":"x"})");
  EXPECT_EQ(recorder_.senders(), std::vector<std::string>{"excuteSql trusted"});
}

TEST_F(BrowserHost, F5ReloadsAndStillReachesThePage) {
  OpenBrowser(StandInPageUri(), CSimpleClient::Setup{false, ProgramTrust(), {}});
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  SendKey(view_, GDK_KEY_PRESS, GDK_KEY_F4);
  SendKey(view_, GDK_KEY_RELEASE, GDK_KEY_F5);
  ASSERT_TRUE(WaitFor([&] { return SessionKeys(view_) == "\"F4 \""; }));
  EXPECT_EQ(finished_loads(), 1);
  SendKey(view_, GDK_KEY_PRESS, GDK_KEY_F5);
  ASSERT_TRUE(WaitFor([&] { return finished_loads() == 2; }));
  EXPECT_EQ(SessionKeys(view_), "\"F4 F5 \"");
}

class ContextMenu : public cv::test::BrowserTest {
 protected:
  WebKitContextMenu* LibraryMenu() {
    WebKitContextMenu* menu = webkit_context_menu_new();
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
    return menu;
  }
};

TEST_F(ContextMenu, WithoutNeedDebugNoMenuIsShown) {
  OpenBrowser(StandInPageUri(), CSimpleClient::Setup{false, ProgramTrust(), {}});
  WebKitContextMenu* menu = LibraryMenu();
  gboolean handled = FALSE;
  // Through the view's signal, as WebKit raises it on a right click.
  g_signal_emit_by_name(view_, "context-menu", menu, nullptr, nullptr, &handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(webkit_context_menu_get_n_items(menu), 0u);
  g_object_unref(menu);
}

TEST_F(ContextMenu, WithNeedDebugReloadAndDeveloperToolsAreAdded) {
  OpenBrowser(StandInPageUri(), CSimpleClient::Setup{true, ProgramTrust(), {}});
  WebKitContextMenu* empty = webkit_context_menu_new();
  EXPECT_TRUE(client_->OnBeforeContextMenu(view_, empty));
  EXPECT_EQ(webkit_context_menu_get_n_items(empty), 0u);
  g_object_unref(empty);

  WebKitContextMenu* menu = LibraryMenu();
  gboolean handled = TRUE;
  g_signal_emit_by_name(view_, "context-menu", menu, nullptr, nullptr, &handled);
  EXPECT_FALSE(handled);
  ASSERT_EQ(webkit_context_menu_get_n_items(menu), 4u);
  EXPECT_TRUE(webkit_context_menu_item_is_separator(webkit_context_menu_get_item_at_position(menu, 1)));
  std::vector<std::string> labels;
  std::vector<GAction*> actions;
  for (guint i = 2; i < 4; ++i) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    labels.push_back(gtk_action_get_label(webkit_context_menu_item_get_action(item)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    actions.push_back(webkit_context_menu_item_get_gaction(item));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"刷新", "开发者选项"}));

  g_action_activate(actions[0], nullptr);
  ASSERT_TRUE(WaitFor([&] { return finished_loads() == 2; }));

  g_action_activate(actions[1], nullptr);
  ASSERT_TRUE(WaitFor([] { return HasToplevelTitled("DevTools"); }));
  webkit_web_inspector_close(webkit_web_view_get_inspector(view_));
  ASSERT_TRUE(WaitFor([] { return !HasToplevelTitled("DevTools"); }));
  // The page's browser is still the kept one.
  WebKitWebView* kept = client_->GetBrowser();
  EXPECT_EQ(kept, view_);
  if (kept != nullptr) g_object_unref(kept);
  g_object_unref(menu);
}

class Downloads : public cv::test::BrowserTest {
 protected:
  Downloads()
      : server_({{"/a.html", {"Content-Type: text/html\r\n", "<p>a</p>"}},
                 {"/b.html", {"Content-Type: text/html\r\n", "<p>b</p>"}},
                 {"/c.html", {"Content-Type: text/html\r\n", "<p>c</p>"}},
                 {"/report", {"Content-Type: application/octet-stream\r\n"
                              "Content-Disposition: attachment; filename=\"report.txt\"\r\n",
                              Body(), 5}}}) {}

  static std::string Body() {
    std::string body;
    for (int i = 0; body.size() < 256 * 1024; ++i) body += "line " + std::to_string(i) + "\n";
    return body;
  }

  CSimpleClient::Setup SetupSavingTo(std::string path) {
    return CSimpleClient::Setup{false, ProgramTrust(), [this, path](GtkWindow*, const std::string& suggested) {
                                  suggested_.push_back(suggested);
                                  return path;
                                }};
  }

  std::string Uri() {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
  }

  LocalHttpServer server_;
  cv::test::TempDir folder_;
  std::vector<std::string> suggested_;
};

TEST_F(Downloads, SaveDialogProposesTheNameAndTheBrowserGoesBackOnce) {
  OpenBrowser(server_.origin() + "/a.html", SetupSavingTo(folder_.File("saved.txt")));
  webkit_web_view_load_uri(view_, (server_.origin() + "/b.html").c_str());
  ASSERT_TRUE(WaitFor([&] { return finished_loads() == 2; }));
  webkit_web_view_load_uri(view_, (server_.origin() + "/c.html").c_str());
  ASSERT_TRUE(WaitFor([&] { return finished_loads() == 3; }));

  webkit_web_view_load_uri(view_, (server_.origin() + "/report").c_str());
  ASSERT_TRUE(WaitFor([&] { return cv::test::ReadFile(folder_.File("saved.txt")) == Body(); }));
  EXPECT_EQ(suggested_, (std::vector<std::string>{"report.txt"}));
  // Sixteen progress updates, one step back: from c to b, never to a.
  ASSERT_TRUE(WaitFor([&] { return Uri() == server_.origin() + "/b.html" && !webkit_web_view_is_loading(view_); }));
  WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_));
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(webkit_back_forward_list_item_get_uri(current), server_.origin() + "/b.html");
  EXPECT_TRUE(webkit_web_view_can_go_back(view_));
}

TEST_F(Downloads, APopUpOpenedForADownloadClosesWhenItEndsOrIsCancelled) {
  for (const std::string& path : {std::string(), folder_.File("popup.txt")}) {
    SCOPED_TRACE(path.empty() ? "cancelled" : "saved");
    if (view_ == nullptr) OpenBrowser(server_.origin() + "/a.html", SetupSavingTo(path));
    const int before = CountToplevels();
    EvalInPage(view_, "window.open('/report'); 1");
    ASSERT_TRUE(WaitFor([&] { return suggested_.size() == (path.empty() ? 1u : 2u); }));
    ASSERT_TRUE(WaitFor([&] { return CountToplevels() == before; }));
    WebKitWebView* kept = client_->GetBrowser();
    EXPECT_EQ(kept, view_);
    if (kept != nullptr) g_object_unref(kept);
    if (path.empty()) {
      // The next round saves: a client of its own with the other dialog.
      gtk_widget_destroy(window_);
      window_ = nullptr;
      view_ = nullptr;
      client_.reset();
    } else {
      ASSERT_TRUE(WaitFor([&] { return cv::test::ReadFile(path) == Body(); }));
    }
  }
}

TEST_F(BrowserHost, ResizeAndLoadUrl) {
  OpenBrowser(StandInPageUri(), CSimpleClient::Setup{false, ProgramTrust(), {}});
  client_->ResizeWindow(0, 0, 640, 480);
  int width = 0, height = 0;
  gtk_widget_get_size_request(GTK_WIDGET(view_), &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);

  cv::DispatcherThread other;  // LoadUrl is called from page commands, off the main thread
  other.Post([&] { client_->LoadUrl("about:blank"); });
  other.Stop();
  ASSERT_TRUE(WaitFor([&] { return finished_loads() == 2; }));
  EXPECT_STREQ(webkit_web_view_get_uri(view_), "about:blank");
}

}  // namespace
