#include "platform/folder_dialogs.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>

#include "platform/waited_dialog.h"

namespace cv {

namespace {

// True when the calling thread owns the default context, as it does while running its main loop.
bool OnMainThread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

using Folder = std::optional<std::string>;
using PickerHold = std::shared_ptr<WaitedDialog<Folder>>;

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  Folder folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = name;
      g_free(name);
    }
  }
  // Answered before the destroy, because destroying the dialog emits the signal that runs
  // OnDestroy, which would report a dismissal first.
  RequestOf<Folder>(data).Answer(std::move(folder));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The dialog went away without a response.
void OnDestroy(GtkWidget*, gpointer data) { RequestOf<Folder>(data).AnswerDismissed(); }

// Main thread. The dialog runs without a nested main loop, so the queue's
// other work goes on while it is open.
void ShowPicker(const std::string& title, const PickerHold& request) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  KeepOtherWindowsClosable(dialog);
  request->SetDialog(dialog);
  ConnectWithRequest(dialog, "response", G_CALLBACK(OnResponse), request);
  ConnectWithRequest(dialog, "destroy", G_CALLBACK(OnDestroy), request);
  gtk_window_present(GTK_WINDOW(dialog));
}

bool LaunchFolder(const std::string& path) {
  GError* error = nullptr;
  // Needs an absolute path and escapes it, so a space becomes %20. A relative path fails here and
  // gives false.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_clear_error(&error);
  g_free(uri);
  return launched != 0;
}

}  // namespace

std::optional<std::string> GtkFolderPicker::PickFolder(const std::string& title_utf8) {
  if (OnMainThread()) return std::nullopt;
  return WaitForDialog<Folder>(
      queue_, std::nullopt, [title_utf8](const PickerHold& request) { ShowPicker(title_utf8, request); }, dialogs_);
}

bool GioFolderOpener::OpenFolder(const std::string& path) {
  if (OnMainThread()) return LaunchFolder(path);
  auto launched = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = launched->get_future();
  // Only the task holds the promise: a task that the queue drops (the program
  // closes) breaks it, and the wait ends.
  queue_.Post([path, launched = std::move(launched)] { launched->set_value(LaunchFolder(path)); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace cv
