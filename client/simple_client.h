// The browser host's client: keeps the first browser (the WebKitWebView of
// the page), carries events to it and page commands from it, and serves
// sizing, URL loads, F5, the context menu, the developer tools and downloads.
// Browser handlers run on the GTK main thread; page commands run on the
// dispatcher thread; SendToPage and GetBrowser may be called from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/command_dispatcher.h"
#include "bridge/dispatcher_thread.h"
#include "bridge/page_event_sink.h"
#include "bridge/page_trust.h"
#include "bridge/page_value.h"
#include "platform/main_queue.h"

class CSimpleClient : public cv::PageEventSink {
 public:
  // Asks where to save a download, proposing `suggested_name`; the chosen
  // path, or empty when cancelled. Main thread; may run a nested main loop.
  using SaveDialog = std::function<std::string(GtkWindow* parent, const std::string& suggested_name)>;

  struct Setup {
    bool need_debug = false;  // "NeedDebug": the context menu's two items and the developer tools
    cv::PageTrust trust;
    SaveDialog save_dialog;  // empty: the GTK file chooser
  };

  enum class DownloadEvent { kProgress, kFinished, kFailed };

  // Main thread. The dispatcher, its thread and the queue outlive the client;
  // the dispatcher thread is stopped before the client is destroyed.
  CSimpleClient(cv::CommandDispatcher& dispatcher, cv::DispatcherThread& dispatcher_thread, cv::MainQueue& main_queue,
                Setup setup);
  ~CSimpleClient() override;
  CSimpleClient(const CSimpleClient&) = delete;
  CSimpleClient& operator=(const CSimpleClient&) = delete;

  // Any thread; the text is copied and delivered on the main thread in the
  // order of the calls, as valid UTF-8. Dropped when no browser is kept, at
  // the call or at delivery; a reply carrying register rows or file contents
  // is also dropped (and logged) when the page shown then is not trusted.
  void SendToPage(const std::string& text) override;

  // The kept browser with a new reference, or null. Any thread; the view
  // itself is only used on the main thread.
  WebKitWebView* GetBrowser() const;

  // Life span, main thread: the first browser is kept until it closes; later
  // ones (pop-ups) never are.
  void OnAfterCreated(WebKitWebView* browser);
  void OnBeforeClose(WebKitWebView* browser);

  // Main thread: the kept browser takes (0, 0, right - left, bottom).
  void ResizeWindow(int left, int top, int right, int bottom);
  static void ResizeWindowLate(int left, int top, int right, int bottom);

  // Any thread: the kept browser's main frame loads `url` on the main thread.
  void LoadUrl(const std::string& url);

  // Main thread: a message from the page side. A page command whose frame
  // the trust check accepts goes to the dispatcher thread, where it is
  // converted and run; others are dropped and logged, unconverted. False for
  // messages of any other name.
  bool OnPageMessage(WebKitWebView* browser, WebKitUserMessage* message);
  // Dispatcher thread: the command dispatcher.
  bool OnProcessMessageReceived(const std::string& name, const cv::PageValue& arguments,
                                cv::CommandSender sender = cv::CommandSender::kOtherFrame);

  // Main thread. F5 reloads; the key still reaches the page (always false).
  bool OnPreKeyEvent(WebKitWebView* browser, const GdkEventKey* event);
  // Returns whether the menu is shown: with "NeedDebug" a non-empty menu gets
  // a separator, "刷新" (id 0) and "开发者选项" (id 1); without, it is cleared.
  bool OnBeforeContextMenu(WebKitWebView* browser, WebKitContextMenu* menu);
  bool OnContextMenuCommand(WebKitWebView* browser, int command_id);
  void ShowDevTools(WebKitWebView* browser);

  // Downloads, main thread. The save dialog proposes the suggested name; a
  // cancelled dialog cancels the download. The first progress update sends
  // the browser back one step; a finished, failed or cancelled download
  // closes a pop-up that was opened only for it.
  void OnBeforeDownload(WebKitDownload* download, const std::string& suggested_name);
  void OnDownloadUpdated(WebKitDownload* download, DownloadEvent event);

  // Marks of the browser host on its views.
  static void MarkPopup(WebKitWebView* view);
  static bool IsPopup(WebKitWebView* view);
  static void MarkHasDocument(WebKitWebView* view);
  static bool HasDocument(WebKitWebView* view);
  // Destroys the pop-up's window (and so the view).
  static void ClosePopup(WebKitWebView* view);

  bool need_debug() const { return setup_.need_debug; }

 private:
  static void LogMalformedCommand();

  // The kept browser, shared with the deliveries still queued, so that they
  // find it gone instead of finding the client gone.
  struct BrowserSlot {
    mutable std::mutex lock;
    WebKitWebView* view = nullptr;  // a reference of its own; guarded by lock
  };

  cv::CommandDispatcher& dispatcher_;
  cv::DispatcherThread& dispatcher_thread_;
  cv::MainQueue& main_queue_;
  const Setup setup_;
  // What the deliveries still queued judge the page by.
  std::shared_ptr<const cv::PageTrust> reply_trust_;
  std::shared_ptr<BrowserSlot> m_browser;
};

// The client, set when a browser arrives (every browser); never cleared.
extern CSimpleClient* g_client;
