/*
 * Connects WebKit's page and window-object signals to the two directions of the bridge. A new
 * window object gets its bindings, and a main frame is also noted weakly on its page. Commands
 * leave through a FrameRef as user messages to the view; incoming messages find the noted frame
 * and run there as a script. The signal handlers hold a bare pointer to the ClientAppRender and
 * are not disconnected here, so it must outlive them. OnWebKitInitialized belongs before the first
 * window object, because the handler passed to videoplugin is null until then.
 */
#include "bridge/page/client_app_render.h"

#include <memory>
#include <string>

#include "base/debug_log.h"
#include "base/utf8.h"
#include "bridge/page/handle_message_script.h"
#include "bridge/page/page_bindings.h"
#include "bridge/page_message.h"

namespace {

// The calling frame and its page, without keeping either alive.
class FrameRef {
 public:
  FrameRef(WebKitWebPage* page, WebKitFrame* frame) {
    g_weak_ref_init(&page_, page);
    g_weak_ref_init(&frame_, frame);
  }
  ~FrameRef() {
    g_weak_ref_clear(&page_);
    g_weak_ref_clear(&frame_);
  }
  // GLib tracks a GWeakRef by its address, so a bytewise copy of this object would be invalid.
  FrameRef(const FrameRef&) = delete;
  FrameRef& operator=(const FrameRef&) = delete;

  // Sends the command through the page with the frame's URI at this moment;
  // nothing when either is gone.
  void Send(const cv::PageValue& command) {
    // g_weak_ref_get returns a strong reference or null. Both objects therefore stay alive during
    // the send, and each one obtained is released below even if the other was gone.
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&page_));
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&frame_));
    if (page != nullptr && frame != nullptr) {
      const char* uri = webkit_frame_get_uri(frame);
      WebKitUserMessage* message = webkit_user_message_new(
          cv::kPostMessageName, cv::BuildPostMessageParameters(command, uri != nullptr ? uri : ""));
      // The new message has a floating reference that this call takes over, so it is not released
      // here. With no callback, a reply or a delivery error is ignored.
      webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    }
    if (frame != nullptr) g_object_unref(frame);
    if (page != nullptr) g_object_unref(page);
  }

 private:
  GWeakRef page_;
  GWeakRef frame_;
};

// The page's main frame, as its last window object told (WebKit no longer
// offers it directly, since a main frame may live in another process).
constexpr char kMainFrameKey[] = "corvaneview-main-frame";

void FreeWeakRef(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  delete ref;
}

void RememberMainFrame(WebKitWebPage* page, WebKitFrame* frame) {
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, frame);
  // Setting the key again runs FreeWeakRef on the earlier entry, and the page's end does the same
  // for the last one, so each page holds at most one.
  g_object_set_data_full(G_OBJECT(page), kMainFrameKey, ref, FreeWeakRef);
}

// A new reference, or null.
WebKitFrame* MainFrame(WebKitWebPage* page) {
  auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(page), kMainFrameKey));
  return ref != nullptr ? static_cast<WebKitFrame*>(g_weak_ref_get(ref)) : nullptr;
}

}  // namespace

ClientAppRender::ClientAppRender(WebKitWebExtension* extension) : extension_(extension) {
  g_signal_connect(extension_, "page-created", G_CALLBACK(PageCreated), this);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(WindowObjectCleared), this);
}

void ClientAppRender::OnWebKitInitialized() {
  DebugLog("@@ ClientAppRenderer::OnWebKitInitialized, create js extensions\n");
  extension_handler_ = std::make_unique<CCefV8HandlerEx>(this);
}

void ClientAppRender::OnContextCreated(WebKitWebPage* page, WebKitFrame* frame, JSCContext* context) {
  if (webkit_frame_is_main_frame(frame)) RememberMainFrame(page, frame);
  // FrameRef cannot be copied, so the callback shares it by pointer. A script that sends a command
  // after its frame has gone then does nothing.
  auto ref = std::make_shared<FrameRef>(page, frame);
  InstallVideoPlugin(context, extension_handler_.get(), [ref](const cv::PageValue& command) { ref->Send(command); });
  DebugLog("@@ ClientAppRenderer::OnContextCreated, create window binding\n");
  // This handler is handed over to the binding, one per window object, while the videoplugin
  // handler stays owned here and is shared by all of them.
  BindNativeLogin(context, std::make_unique<CCefV8HandlerEx>(this));
}

bool ClientAppRender::OnProcessMessageReceived(WebKitWebPage* page, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  WebKitFrame* frame = MainFrame(page);
  if (frame == nullptr) return true;  // no document yet: the event is dropped
  // A message without a name leaves the context null and ends below, before the name is used to
  // build the script.
  JSCContext* context = name != nullptr ? webkit_frame_get_js_context(frame) : nullptr;
  if (context == nullptr) {
    g_object_unref(frame);
    return true;
  }
  const std::string script = cv::BuildHandleMessageScript(cv::ToValidUtf8(name));
  const char* uri = webkit_frame_get_uri(frame);
  JSCValue* result = jsc_context_evaluate_with_source_uri(context, script.data(), static_cast<gssize>(script.size()),
                                                          uri != nullptr ? uri : "", 0);
  // An exception thrown by the page's handler is the page's own business.
  if (jsc_context_get_exception(context) != nullptr) jsc_context_clear_exception(context);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(context);
  g_object_unref(frame);
  return true;
}

void ClientAppRender::PageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer self) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(MessageReceived), self);
}

void ClientAppRender::WindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                          gpointer self) {
  // This returns a new reference, released once the bindings are installed.
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  static_cast<ClientAppRender*>(self)->OnContextCreated(page, frame, context);
  g_object_unref(context);
}

gboolean ClientAppRender::MessageReceived(WebKitWebPage* page, WebKitUserMessage* message, gpointer self) {
  // True tells WebKit that the message has been handled, which ends the signal's emission.
  return static_cast<ClientAppRender*>(self)->OnProcessMessageReceived(page, message);
}
