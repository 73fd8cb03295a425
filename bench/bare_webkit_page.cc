// The floor for the start-up benchmark: a bare WebKitGTK program that opens a
// window the size of the primary monitor's work area, loads a page and writes
// "first script message" to standard error when the page's first
// videoplugin.postMessage arrives. Nothing else of the program is started.
//   bare_webkit_page PAGE.html
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

// The page speaks to videoplugin; here it is WebKit's own message handler.
constexpr char kBridge[] =
    "window.videoplugin = { postMessage: function (m) { window.webkit.messageHandlers.videoplugin.postMessage(m); } };";

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer seen) {
  if (*static_cast<bool*>(seen)) return;
  *static_cast<bool*>(seen) = true;
  constexpr char kLine[] = "first script message\n";
  if (write(STDERR_FILENO, kLine, sizeof kLine - 1) < 0) return;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc != 2) {
    std::fprintf(stderr, "usage: bare_webkit_page PAGE.html (on a display)\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1280, 720};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  gtk_window_move(GTK_WINDOW(window), area.x, area.y);
  gtk_window_resize(GTK_WINDOW(window), area.width, area.height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bool seen = false;
  g_signal_connect(content, "script-message-received::videoplugin", G_CALLBACK(OnScriptMessage), &seen);
  webkit_user_content_manager_register_script_message_handler(content, "videoplugin");
  WebKitUserScript* bridge = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  char* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (uri == nullptr) return 2;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
