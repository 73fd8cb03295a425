// The entry point through which WebKitGTK loads the page side into each of
// its web processes.
#include <webkit2/webkit-web-extension.h>

#include "base/debug_log.h"
#include "bridge/page/client_app_render.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  UseDebuggerOutputOnly();
  // Lives as long as the web process.
  auto* app = new ClientAppRender(extension);
  app->OnWebKitInitialized();
}
