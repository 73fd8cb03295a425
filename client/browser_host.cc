/*
 * Builds the WebKitGTK context and views and turns their signals into calls on a CSimpleClient.
 * CreateWebContext comes first; CreateBrowser then makes the page's view in that context, and
 * OnCreate makes a pop-up's view from its opener. Both go through ConnectView, which hands the
 * client to the handlers as a bare pointer, so the client must outlive its views and downloads.
 * Downloads are announced on the context, not on a view, so OnDownloadStarted finds the client
 * through the pointer that ConnectView stored on the view.
 */
#include "client/browser_host.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/port_settings.h"
#include "client/simple_client.h"
#include "platform/program_folder.h"

namespace cv {

namespace {

constexpr char kExtensionFolderName[] = "web-extensions";
constexpr char kRemoteInspectorAddress[] = "127.0.0.1:8088";
constexpr char kClientKey[] = "corvaneview-client";

// Declared ahead because the two need each other: OnCreate connects each pop-up with it, and
// ConnectView connects OnCreate.
void ConnectView(CSimpleClient* client, WebKitWebView* view);

// WebKit emits this signal just before it starts a web process, which is the moment the folder has
// to be known.
void InitializeWebExtensions(WebKitWebContext* context, gpointer folder) {
  webkit_web_context_set_web_extensions_directory(context, static_cast<const char*>(folder));
}

// TRUE tells WebKit that the destination is dealt with, so it does not choose one itself.
gboolean OnDecideDestination(WebKitDownload* download, const char* suggested_name, gpointer client) {
  static_cast<CSimpleClient*>(client)->OnBeforeDownload(download, suggested_name != nullptr ? suggested_name : "");
  return TRUE;
}

void OnReceivedData(WebKitDownload* download, guint64, gpointer client) {
  static_cast<CSimpleClient*>(client)->OnDownloadUpdated(download, CSimpleClient::DownloadEvent::kProgress);
}

// A cancelled download arrives here too. The error is not passed on, so the client sees kFailed in
// both cases.
void OnDownloadFailed(WebKitDownload* download, GError*, gpointer client) {
  static_cast<CSimpleClient*>(client)->OnDownloadUpdated(download, CSimpleClient::DownloadEvent::kFailed);
}

// WebKit emits "finished" after "failed" as well, so a failed download gives the client kFailed
// and then kFinished.
void OnDownloadFinished(WebKitDownload* download, gpointer client) {
  static_cast<CSimpleClient*>(client)->OnDownloadUpdated(download, CSimpleClient::DownloadEvent::kFinished);
}

// A download is served by the client of the view that started it.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Null when no view started the download, as for one begun through the context itself.
  WebKitWebView* view = webkit_download_get_web_view(download);
  gpointer client = view != nullptr ? g_object_get_data(G_OBJECT(view), kClientKey) : nullptr;
  if (client == nullptr) return;  // not one of ours: WebKit's default handling
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), client);
  g_signal_connect(download, "received-data", G_CALLBACK(OnReceivedData), client);
  g_signal_connect(download, "failed", G_CALLBACK(OnDownloadFailed), client);
  g_signal_connect(download, "finished", G_CALLBACK(OnDownloadFinished), client);
}

// Runs before the view's own key handling: TRUE keeps the key from the page, FALSE lets it
// through.
gboolean OnKeyPress(GtkWidget* view, GdkEventKey* event, gpointer client) {
  return static_cast<CSimpleClient*>(client)->OnPreKeyEvent(WEBKIT_WEB_VIEW(view), event);
}

gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer client) {
  // The sense is turned round: TRUE from this handler suppresses the menu, while true from the
  // client lets it appear.
  return !static_cast<CSimpleClient*>(client)->OnBeforeContextMenu(view, menu);
}

gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer client) {
  return static_cast<CSimpleClient*>(client)->OnPageMessage(view, message);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Before the commit a load can still fail or turn into a download, leaving the view without a
  // new document.
  if (event == WEBKIT_LOAD_COMMITTED) CSimpleClient::MarkHasDocument(view);
}

// Also reached when the window around a view is destroyed, since a GTK container destroys its
// children.
void OnDestroy(GtkWidget* view, gpointer client) {
  static_cast<CSimpleClient*>(client)->OnBeforeClose(WEBKIT_WEB_VIEW(view));
}

void OnPopupReadyToShow(WebKitWebView* view, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkRectangle geometry = {0, 0, 0, 0};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  // Each side falls back by itself: a requested width of 400 with no height gives 400 x 600.
  gtk_window_set_default_size(GTK_WINDOW(window), geometry.width > 0 ? geometry.width : 800,
                              geometry.height > 0 ? geometry.height : 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
}

void OnPopupClose(WebKitWebView* view, gpointer) { CSimpleClient::ClosePopup(view); }

GtkWidget* OnCreate(WebKitWebView* opener, WebKitNavigationAction*, gpointer client) {
  // WebKit requires the new view to be related to its opener. It shares the opener's settings, so
  // those made in CreateBrowser hold for pop-ups too.
  auto* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  CSimpleClient::MarkPopup(popup);
  // The pop-up gets the opener's client and its own "create" handler, so a pop-up can open further
  // ones.
  ConnectView(static_cast<CSimpleClient*>(client), popup);
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(OnPopupReadyToShow), nullptr);
  g_signal_connect(popup, "close", G_CALLBACK(OnPopupClose), nullptr);
  static_cast<CSimpleClient*>(client)->OnAfterCreated(popup);
  return GTK_WIDGET(popup);
}

// Call it once per view: a second call would connect each handler again and deliver each event
// twice. "load-changed" gets no client because its handler needs only the view.
void ConnectView(CSimpleClient* client, WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kClientKey, client);
  g_signal_connect(view, "key-press-event", G_CALLBACK(OnKeyPress), client);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), client);
  g_signal_connect(view, "user-message-received", G_CALLBACK(OnUserMessage), client);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(OnDestroy), client);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), client);
}

}  // namespace

// The page extension needs the sanitizer's runtime, which has to come first
// in a process; the web processes inherit the environment.
void PreloadSanitizerRuntimeInWebProcesses() {
#ifdef CV_ASAN_RUNTIME
  const std::string runtime = CV_ASAN_RUNTIME;
  const char* preload = std::getenv("LD_PRELOAD");
  // With LD_PRELOAD set to b.so the result is the runtime, a colon and b.so. A second call finds
  // the runtime in front and returns here instead of adding it again.
  if (preload != nullptr && std::string_view(preload).starts_with(runtime)) return;
  setenv("LD_PRELOAD", preload != nullptr && *preload != '\0' ? (runtime + ":" + preload).c_str() : runtime.c_str(), 1);
#endif
}

std::string DefaultExtensionFolder() { return ProgramFolder() + "/" + kExtensionFolderName; }

BrowserSetup BrowserSetupFromSettings(const PortSettings& settings, bool need_debug) {
  BrowserSetup setup;
  setup.extension_folder = DefaultExtensionFolder();
  setup.need_debug = need_debug;
  setup.remote_debugging = settings.Bool("RemoteDebugging", false);
  return setup;
}

WebKitWebContext* CreateWebContext(const BrowserSetup& setup) {
  // Read when the context starts its inspector server; never on a public address.
  if (setup.remote_debugging) setenv("WEBKIT_INSPECTOR_HTTP_SERVER", kRemoteInspectorAddress, 1);
  PreloadSanitizerRuntimeInWebProcesses();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  // Set before the context exists, so that its first request already goes out directly, whatever
  // proxy the desktop has configured.
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context holds its own reference to the data manager.
  g_object_unref(data);
  const char* languages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  // The connection owns this copy of the folder and the lambda frees it when the handler goes, so
  // `setup` need not outlive the call.
  g_signal_connect_data(context, "initialize-web-extensions", G_CALLBACK(InitializeWebExtensions),
                        g_strdup(setup.extension_folder.c_str()), [](gpointer p, GClosure*) { g_free(p); },
                        static_cast<GConnectFlags>(0));
  // No client is given here, because views of different clients may share one context.
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  return context;
}

WebKitWebView* CreateBrowser(CSimpleClient* client, WebKitWebContext* context, const BrowserSetup& setup,
                             const std::string& uri) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // The inspector, local or remote, works only on views with developer extras, so either flag
  // turns them on.
  webkit_settings_set_enable_developer_extras(settings, setup.need_debug || setup.remote_debugging);
  // In place of turning web security off: the page's files may read each other.
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  // Lets scripts open windows without a user's click; each one arrives in OnCreate.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // Handlers are connected and the client is told of the view before the load starts, so no event
  // of the load comes too early.
  ConnectView(client, view);
  client->OnAfterCreated(view);
  webkit_web_view_load_uri(view, uri.c_str());
  return view;
}

}  // namespace cv
