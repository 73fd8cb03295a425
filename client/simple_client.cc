#include "client/simple_client.h"

#include <cstdio>
#include <utility>

#include "base/debug_log.h"
#include "base/json_escape.h"
#include "base/utf8.h"
#include "bridge/command_keys.h"
#include "bridge/page_message.h"
#include "platform/save_file_dialog.h"

CSimpleClient* g_client = nullptr;

namespace {

constexpr char kPopupKey[] = "corvaneview-popup";
constexpr char kHasDocumentKey[] = "corvaneview-has-document";
constexpr char kDownloadStateKey[] = "corvaneview-download";

// Kept per download, because progress, failure and finish arrive as separate calls.
struct DownloadState {
  bool went_back = false;
  bool failed = false;
};

DownloadState& StateOf(WebKitDownload* download) {
  auto* state = static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kDownloadStateKey));
  if (state == nullptr) {
    state = new DownloadState;
    // The download owns the state and deletes it when it is finalised, so callers must not keep
    // the reference longer than the download.
    g_object_set_data_full(G_OBJECT(download), kDownloadStateKey, state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
  }
  return *state;
}

// A context-menu item's action: which item, for which view.
struct MenuCommand {
  CSimpleClient* client;
  // Weak, so an open menu does not keep a closed view alive.
  GWeakRef view;
  int id;
};

void RunMenuCommand(GSimpleAction*, GVariant*, gpointer data) {
  auto* command = static_cast<MenuCommand*>(data);
  // Gives a strong reference or null, so the view cannot go away during the command; it is
  // released below.
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&command->view));
  if (view == nullptr) return;
  command->client->OnContextMenuCommand(view, command->id);
  g_object_unref(view);
}

// Runs when the signal closure is destroyed, which ties the command's lifetime to the action and
// not to whether the item was ever chosen.
void FreeMenuCommand(gpointer data, GClosure*) {
  auto* command = static_cast<MenuCommand*>(data);
  g_weak_ref_clear(&command->view);
  delete command;
}

WebKitContextMenuItem* NewMenuItem(CSimpleClient* client, WebKitWebView* view, int id, const char* action_name,
                                   const char* label) {
  GSimpleAction* action = g_simple_action_new(action_name, nullptr);
  auto* command = new MenuCommand{client, {}, id};
  // GLib tracks a weak reference by its address, so it is set up only once the command is in its
  // final place on the heap.
  g_weak_ref_init(&command->view, view);
  g_signal_connect_data(action, "activate", G_CALLBACK(RunMenuCommand), command, FreeMenuCommand,
                        static_cast<GConnectFlags>(0));
  WebKitContextMenuItem* item = webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, nullptr);
  // The menu item holds its own reference to the action, so this one can go.
  g_object_unref(action);
  return item;
}

// Puts the inspector's view into a new window and remembers that window on the inspector for
// CloseDevToolsWindow. TRUE tells WebKit that the request was handled.
gboolean OpenDevToolsWindow(WebKitWebInspector* inspector, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "DevTools");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webkit_web_inspector_get_web_view(inspector)));
  g_object_set_data(G_OBJECT(inspector), "corvaneview-devtools-window", window);
  gtk_widget_show_all(window);
  return TRUE;
}

// The developer tools always get a window of their own.
gboolean DetachDevTools(WebKitWebInspector* inspector, gpointer) {
  webkit_web_inspector_detach(inspector);
  return TRUE;
}

void CloseDevToolsWindow(WebKitWebInspector* inspector, gpointer) {
  // Takes the pointer off the inspector as it reads it, so a second "closed" signal finds null and
  // does not destroy the window twice.
  auto* window = static_cast<GtkWidget*>(g_object_steal_data(G_OBJECT(inspector), "corvaneview-devtools-window"));
  if (window != nullptr) gtk_widget_destroy(window);
}

// The name of an event text, which starts {"cmd":"<name>"; empty for none.
std::string EventName(std::string_view event) {
  constexpr std::string_view kHead = "{\"cmd\":\"";
  if (!event.starts_with(kHead)) return {};
  const std::size_t end = event.find('"', kHead.size());
  return end == std::string_view::npos ? std::string() : std::string(event.substr(kHead.size(), end - kHead.size()));
}

// Replies carrying the register's rows or the user's files, which only the
// program's own pages may see.
bool CarriesPrivateData(std::string_view event) {
  const std::string name = EventName(event);
  return name == "OnexcuteSelectSql" || name == "excuteSql" || name == "OnReadFile" || name == "OnGetFileList";
}

}  // namespace

CSimpleClient::CSimpleClient(cv::CommandDispatcher& dispatcher, cv::DispatcherThread& dispatcher_thread,
                             cv::MainQueue& main_queue, Setup setup)
    : dispatcher_(dispatcher),
      dispatcher_thread_(dispatcher_thread),
      main_queue_(main_queue),
      setup_(std::move(setup)),
      reply_trust_(std::make_shared<const cv::PageTrust>(setup_.trust)),
      m_browser(std::make_shared<BrowserSlot>()) {}

CSimpleClient::~CSimpleClient() {
  std::lock_guard<std::mutex> hold(m_browser->lock);
  if (m_browser->view != nullptr) g_object_unref(m_browser->view);
  // Queued jobs share the slot and may run after the client is gone; they find null here and do
  // nothing.
  m_browser->view = nullptr;
}

void CSimpleClient::SendToPage(const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(m_browser->lock);
    if (m_browser->view == nullptr) return;
  }
  main_queue_.Post([slot = m_browser, trust = reply_trust_, event = cv::ToValidUtf8(text)] {
    WebKitWebView* view;
    {
      std::lock_guard<std::mutex> hold(slot->lock);
      view = slot->view != nullptr ? WEBKIT_WEB_VIEW(g_object_ref(slot->view)) : nullptr;
    }
    if (view == nullptr) return;
    // The page may have gone elsewhere since it asked ("openWeb").
    const char* uri = webkit_web_view_get_uri(view);
    if (CarriesPrivateData(event) && !trust->IsTrustedFrame(uri != nullptr ? uri : "")) {
      const std::string origin = cv::PageTrust::OriginOf(uri != nullptr ? uri : "");
      DebugLog("@# reply \"%s\" dropped: the page is now %s, which is not trusted\n", EventName(event).c_str(),
               origin.empty() ? "outside web/src" : origin.c_str());
      g_object_unref(view);
      return;
    }
    // The event text travels as the message's name.
    webkit_web_view_send_message_to_page(view, webkit_user_message_new(event.c_str(), g_variant_new_int32(0)), nullptr,
                                         nullptr, nullptr);
    g_object_unref(view);
  });
}

// Returns a new reference, which the caller must release with g_object_unref, or null when there
// is no main view.
WebKitWebView* CSimpleClient::GetBrowser() const {
  std::lock_guard<std::mutex> hold(m_browser->lock);
  return m_browser->view != nullptr ? WEBKIT_WEB_VIEW(g_object_ref(m_browser->view)) : nullptr;
}

void CSimpleClient::OnAfterCreated(WebKitWebView* browser) {
  DebugLog("@# CSimpleClient::OnAfterCreated()\n");
  {
    std::lock_guard<std::mutex> hold(m_browser->lock);
    // Only the first view that is not a pop-up becomes the main view; later ones are ignored until
    // OnBeforeClose empties the slot. MarkPopup must therefore come before this call.
    if (m_browser->view == nullptr && !IsPopup(browser)) {
      m_browser->view = WEBKIT_WEB_VIEW(g_object_ref(browser));
    }
  }
  DebugLog("@# CSimpleClient::OnAfterCreated() end\n");
  g_client = this;
}

void CSimpleClient::OnBeforeClose(WebKitWebView* browser) {
  WebKitWebView* released = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_browser->lock);
    // Closing any other view, such as a pop-up, leaves the slot alone. The reference is dropped
    // after the lock, as the last one would dispose the widget while the mutex is held.
    if (m_browser->view == browser) std::swap(released, m_browser->view);
  }
  if (released != nullptr) g_object_unref(released);
}

void CSimpleClient::ResizeWindow(int left, int, int right, int bottom) {
  DebugLog("@# CSimpleClient::ResizeWindow()\n");
  WebKitWebView* view = GetBrowser();
  if (view == nullptr) return;
  DebugLog("@# m_simpleClient->GetBrowser() MoveWindow()\n ");
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (parent != nullptr && GTK_IS_FIXED(parent)) gtk_fixed_move(GTK_FIXED(parent), widget, 0, 0);
  gtk_widget_set_size_request(widget, right - left, bottom);
  gtk_widget_queue_draw(widget);
  g_object_unref(view);
}

void CSimpleClient::ResizeWindowLate(int left, int top, int right, int bottom) {
  DebugLog("@# CSimpleClient::ResizeWindowLate ... \n");
  DebugLog("@# CSimpleClient::ResizeWindowLate(%d %d %d %d)\n", left, top, right, bottom);
}

void CSimpleClient::LoadUrl(const std::string& url) {
  // The URL is copied into the job, so the caller's string may go at once. If there is no view
  // when the job runs, the URL is dropped and not kept for a later view.
  main_queue_.Post([slot = m_browser, url] {
    WebKitWebView* view;
    {
      std::lock_guard<std::mutex> hold(slot->lock);
      view = slot->view != nullptr ? WEBKIT_WEB_VIEW(g_object_ref(slot->view)) : nullptr;
    }
    if (view == nullptr) return;
    webkit_web_view_load_uri(view, url.c_str());
    g_object_unref(view);
  });
}

bool CSimpleClient::OnPageMessage(WebKitWebView*, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (name == nullptr || std::string_view(name) != cv::kPostMessageName) return false;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // The sender is judged first: a command its frame may not send is never read.
  const std::optional<cv::PostedHeader> header = cv::PeekPostMessageParameters(parameters);
  if (!header) {
    LogMalformedCommand();
    return true;
  }
  if (!setup_.trust.Accepts(header->frame_uri, header->command_name)) {
    // Neither the whole URI nor an unbounded name: either may carry a token.
    const std::string origin = cv::PageTrust::OriginOf(header->frame_uri);
    DebugLog("@# command \"%s\" dropped: sent by %s, which is not trusted\n",
             cv::JsonEscape(std::string_view(header->command_name).substr(0, 64)).c_str(),
             origin.empty() ? "a frame outside web/src" : origin.c_str());
    return true;
  }
  const cv::CommandSender sender = setup_.trust.IsTrustedFrame(header->frame_uri) ? cv::CommandSender::kTrustedFrame
                                                                                   : cv::CommandSender::kOtherFrame;
  // A command may be large: it is converted on the dispatcher thread, never
  // on the main loop.
  std::shared_ptr<GVariant> held(g_variant_ref(parameters), g_variant_unref);
  dispatcher_thread_.Post([this, held = std::move(held), sender] {
    std::optional<cv::PostedCommand> posted = cv::ParsePostMessageParameters(held.get());
    if (!posted) {
      LogMalformedCommand();
      return;
    }
    cv::PageValue arguments = cv::PageValue::NewList();
    arguments.mutable_list().push_back(std::move(posted->command));
    OnProcessMessageReceived(cv::kPostMessageName, arguments, sender);
  });
  return true;
}

void CSimpleClient::LogMalformedCommand() {
  DebugLog("@# page message \"postMessage\" without a command dictionary, dropped\n");
}

bool CSimpleClient::OnProcessMessageReceived(const std::string& name, const cv::PageValue& arguments,
                                             cv::CommandSender sender) {
  return dispatcher_.OnProcessMessageReceived(name, arguments, sender);
}

bool CSimpleClient::OnPreKeyEvent(WebKitWebView* browser, const GdkEventKey* event) {
  // Reacts to the press alone, so the release of F5 does not reload a second time. The answer is
  // false for every key, F5 included.
  if (event->type == GDK_KEY_PRESS && event->keyval == GDK_KEY_F5) webkit_web_view_reload(browser);
  return false;
}

bool CSimpleClient::OnBeforeContextMenu(WebKitWebView* browser, WebKitContextMenu* menu) {
  if (!setup_.need_debug) {
    // Without need_debug the user gets no menu at all, WebKit's own items included.
    webkit_context_menu_remove_all(menu);
    return false;
  }
  if (webkit_context_menu_get_n_items(menu) > 0) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    // The ids 0 and 1 come back in OnContextMenuCommand, which must keep the same meaning for
    // them.
    webkit_context_menu_append(menu, NewMenuItem(this, browser, 0, "corvaneview-reload", "刷新"));
    webkit_context_menu_append(menu, NewMenuItem(this, browser, 1, "corvaneview-devtools", "开发者选项"));
  }
  return true;
}

bool CSimpleClient::OnContextMenuCommand(WebKitWebView* browser, int command_id) {
  if (command_id == 0) webkit_web_view_reload(browser);
  if (command_id == 1) ShowDevTools(browser);
  return false;
}

void CSimpleClient::ShowDevTools(WebKitWebView* browser) {
  // Tested here as well as in the menu, so no other caller can open the tools without need_debug.
  if (!setup_.need_debug) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(browser);
  // The marker makes the handlers connect once per inspector, however often the tools are opened.
  // They must be in place before the inspector is shown below, since showing it emits the signals
  // they answer.
  if (g_object_get_data(G_OBJECT(inspector), "corvaneview-devtools-handlers") == nullptr) {
    g_object_set_data(G_OBJECT(inspector), "corvaneview-devtools-handlers", GINT_TO_POINTER(1));
    g_signal_connect(inspector, "open-window", G_CALLBACK(OpenDevToolsWindow), nullptr);
    g_signal_connect(inspector, "attach", G_CALLBACK(DetachDevTools), nullptr);
    g_signal_connect(inspector, "closed", G_CALLBACK(CloseDevToolsWindow), nullptr);
  }
  webkit_web_inspector_show(inspector);
}

void CSimpleClient::OnBeforeDownload(WebKitDownload* download, const std::string& suggested_name) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWindow* parent = toplevel != nullptr && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  char* base = g_path_get_basename(suggested_name.empty() ? "download" : suggested_name.c_str());
  const std::string proposed = base;
  g_free(base);
  const std::string path = setup_.save_dialog ? setup_.save_dialog(parent, proposed) : cv::ChooseSaveFile(parent, proposed);
  if (path.empty()) {
    webkit_download_cancel(download);
    return;
  }
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return;
  }
  webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked already
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

void CSimpleClient::OnDownloadUpdated(WebKitDownload* download, DownloadEvent event) {
  DownloadState& state = StateOf(download);
  WebKitWebView* view = webkit_download_get_web_view(download);
  switch (event) {
    case DownloadEvent::kProgress:
      // The first progress call takes the view back one page, if it has one to go back to.
      if (!state.went_back && view != nullptr && webkit_web_view_can_go_back(view)) {
        webkit_web_view_go_back(view);
      }
      // Set even when the view could not go back, so later progress calls never move a page the
      // user has opened since.
      state.went_back = true;
      return;
    case DownloadEvent::kFailed:
      state.failed = true;
      break;
    case DownloadEvent::kFinished:
      if (state.failed) return;  // "finished" follows "failed"; the pop-up went then
      std::fputs("下载成功", stderr);
      break;
  }
  // Reached on failure and on success. A pop-up that never got a document was opened just for the
  // download and is closed; one with a document stays.
  if (view != nullptr && IsPopup(view) && !HasDocument(view)) ClosePopup(view);
}

// Any non-null pointer serves as the flag; IsPopup reads missing data as null, so an unmarked view
// counts as no pop-up.
void CSimpleClient::MarkPopup(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), kPopupKey, GINT_TO_POINTER(1)); }

bool CSimpleClient::IsPopup(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kPopupKey) != nullptr; }

// Must be set before the download ends, or OnDownloadUpdated takes the pop-up for an empty one and
// closes it.
void CSimpleClient::MarkHasDocument(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kHasDocumentKey, GINT_TO_POINTER(1));
}

bool CSimpleClient::HasDocument(WebKitWebView* view) {
  return g_object_get_data(G_OBJECT(view), kHasDocumentKey) != nullptr;
}

void CSimpleClient::ClosePopup(WebKitWebView* view) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // For a view outside any window GTK can return a topmost widget that is no window; then just the
  // view is destroyed.
  gtk_widget_destroy(toplevel != nullptr && GTK_IS_WINDOW(toplevel) ? toplevel : GTK_WIDGET(view));
}
