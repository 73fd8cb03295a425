// The page side of the bridge in each web process: binds `videoplugin` and
// `NativeLogin` on every window object, sends page commands to the browser
// host and runs each event it receives. Web process main thread only.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <memory>

#include "bridge/page/v8_handler.h"

class ClientAppRender {
 public:
  // One per web process, made when the extension is loaded; never freed.
  explicit ClientAppRender(WebKitWebExtension* extension);

  // The extension is loaded: creates the handler that serves `videoplugin`.
  void OnWebKitInitialized();

  // A new window object in `frame` (any frame of the page): `videoplugin`
  // (whose commands carry the frame's URI) and `NativeLogin`.
  void OnContextCreated(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context);

  // An event from the browser host: its name is the event text, handed to
  // `handleMessage` in the page's main frame. Always true.
  bool OnProcessMessageReceived(WebKitWebPage* page, WebKitUserMessage* message);

 private:
  static void PageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer self);
  static void WindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer self);
  static gboolean MessageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer self);

  WebKitWebExtension* extension_;
  std::unique_ptr<CCefV8HandlerEx> extension_handler_;
};
