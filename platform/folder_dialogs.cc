#include "platform/folder_dialogs.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace cv {

namespace {

bool OnMainThread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

// Lives as long as the dialog: the answer is given once, on a response or
// when the dialog goes away without one.
struct PickerRequest {
  std::promise<std::optional<std::string>> answer;
  bool answered = false;

  void Answer(std::optional<std::string> folder) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(folder));
  }
};

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<PickerRequest*>(data);
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = name;
      g_free(name);
    }
  }
  request->Answer(std::move(folder));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void OnDestroy(GtkWidget*, gpointer data) {
  auto* request = static_cast<PickerRequest*>(data);
  request->Answer(std::nullopt);
  delete request;
}

// Main thread. The dialog runs without a nested main loop, so the queue's
// other work goes on while it is open.
void ShowPicker(const std::string& title, std::unique_ptr<PickerRequest> request) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  PickerRequest* raw = request.release();
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), raw);
  g_signal_connect(dialog, "destroy", G_CALLBACK(OnDestroy), raw);
  gtk_window_present(GTK_WINDOW(dialog));
}

bool LaunchFolder(const std::string& path) {
  GError* error = nullptr;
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
  auto request = std::make_unique<PickerRequest>();
  std::future<std::optional<std::string>> answer = request->answer.get_future();
  // A shared pointer keeps the closure copyable for the queue.
  auto holder = std::make_shared<std::unique_ptr<PickerRequest>>(std::move(request));
  queue_.Post([title_utf8, holder] { ShowPicker(title_utf8, std::move(*holder)); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the queue dropped the task
  }
}

bool GioFolderOpener::OpenFolder(const std::string& path) {
  if (OnMainThread()) return LaunchFolder(path);
  auto launched = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = launched->get_future();
  queue_.Post([path, launched] { launched->set_value(LaunchFolder(path)); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace cv
