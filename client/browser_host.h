// The browser host over WebKitGTK: the web context with the program's
// settings, and the views of the page and its pop-ups, whose signals reach
// the CSimpleClient. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

class CSimpleClient;

namespace cv {

class PortSettings;

struct BrowserSetup {
  std::string extension_folder;    // where libcorvaneview-page.so lies
  bool need_debug = false;         // "NeedDebug": developer tools
  bool remote_debugging = false;   // the "RemoteDebugging" setting: inspector on 127.0.0.1:8088
};

// The folder of the page extension beside the program.
std::string DefaultExtensionFolder();

// The program's setup: the extension beside the program, "NeedDebug", and the
// "RemoteDebugging" setting (off unless set to true).
BrowserSetup BrowserSetupFromSettings(const PortSettings& settings, bool need_debug);

// A web context that loads the page extension into every web process, uses
// no proxy, prefers "zh-CN" and keeps its data in memory. Before the first
// view. Returns a new reference.
WebKitWebContext* CreateWebContext(const BrowserSetup& setup);

// ASan build: the web processes (not built with it) preload ASan's runtime so
// that they can load the page extension. CreateWebContext sees to it; the
// program calls it first, before any thread could read the environment.
void PreloadSanitizerRuntimeInWebProcesses();

// A view for `client` (not yet in a window) loading `uri`; its pop-ups get
// windows of their own. The client's OnAfterCreated runs for it at once and
// OnBeforeClose when it is destroyed. Returns a floating widget.
WebKitWebView* CreateBrowser(CSimpleClient* client, WebKitWebContext* context, const BrowserSetup& setup,
                             const std::string& uri);

}  // namespace cv
