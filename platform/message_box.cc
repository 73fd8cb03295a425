#include "platform/message_box.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/message_box_style.h"
#include "platform/waited_dialog.h"

namespace cv {

namespace {

using BoxHold = std::shared_ptr<WaitedDialog<int>>;

GtkMessageType MessageTypeOf(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::kError: return GTK_MESSAGE_ERROR;
    case MessageBoxIcon::kQuestion: return GTK_MESSAGE_QUESTION;
    case MessageBoxIcon::kWarning: return GTK_MESSAGE_WARNING;
    case MessageBoxIcon::kInformation: return GTK_MESSAGE_INFO;
    case MessageBoxIcon::kNone: break;
  }
  return GTK_MESSAGE_OTHER;
}

// The response ids are the Windows ids; closing the box comes as
// GTK_RESPONSE_DELETE_EVENT.
void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  int result = response;
  if (response == GTK_RESPONSE_DELETE_EVENT) {
    const auto* style = static_cast<const MessageBoxStyle*>(g_object_get_data(G_OBJECT(dialog), "cv-box-style"));
    const std::optional<int> on_close = style != nullptr ? ResultOnClose(*style) : std::nullopt;
    if (!on_close) return;  // a box without Cancel or a lone OK stays up
    result = *on_close;
  } else if (response <= 0) {
    // GTK's own response ids are negative and the button ids start at 1, so the sign alone tells
    // them apart.
    return;
  }
  // The answer must come before the destroy: gtk_widget_destroy emits "destroy", and OnDestroy
  // would otherwise get in first with the dismissed value.
  RequestOf<int>(data).Answer(result);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// After an accepted response the request is already answered and this changes nothing. It counts
// when the dialog is destroyed in another way, where it releases the waiter.
void OnDestroy(GtkWidget*, gpointer data) { RequestOf<int>(data).AnswerDismissed(); }

void ShowBox(const std::string& caption, const std::string& text, const MessageBoxStyle& style,
             const BoxHold& request) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, MessageTypeOf(style.icon), GTK_BUTTONS_NONE,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  for (const int id : style.buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), MessageBoxButtonLabel(id), id);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), style.buttons[style.default_button]);
  g_object_set_data_full(G_OBJECT(dialog), "cv-box-style", new MessageBoxStyle(style),
                         [](gpointer p) { delete static_cast<MessageBoxStyle*>(p); });
  KeepOtherWindowsClosable(dialog);
  request->SetDialog(dialog);
  ConnectWithRequest(dialog, "response", G_CALLBACK(OnResponse), request);
  ConnectWithRequest(dialog, "destroy", G_CALLBACK(OnDestroy), request);
  // The box goes only by a response that OnResponse accepts.
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

int GtkMessageBox::ShowMsgTips(const std::string& caption, const std::string& text, std::uint32_t mode) {
  if (g_main_context_is_owner(g_main_context_default())) return 0;
  const std::optional<MessageBoxStyle> style = MessageBoxStyleOf(mode);
  if (!style) return 0;
  // The 0 is the result for a dismissed or dropped box; it cannot be confused with a button, whose
  // ids start at 1.
  return WaitForDialog<int>(
      queue_, 0, [caption, text, style = *style](const BoxHold& request) { ShowBox(caption, text, style, request); },
      dialogs_);
}

}  // namespace cv
