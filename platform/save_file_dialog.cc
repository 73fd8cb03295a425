#include "platform/save_file_dialog.h"

#include <cstdint>
#include <memory>

#include "platform/waited_dialog.h"

namespace cv {

namespace {

// Closing the program answers the running dialog with Cancel, which ends its
// nested loop. Main thread only, as are Dismiss and Forget.
class SaveDialogRequest : public WaitedDialogs::Request {
 public:
  explicit SaveDialogRequest(GtkDialog* dialog) : dialog_(dialog) {}
  void Dismiss() override {
    if (dialog_ != nullptr) gtk_dialog_response(dialog_, GTK_RESPONSE_CANCEL);
  }
  void Forget() { dialog_ = nullptr; }

 private:
  GtkDialog* dialog_;
};

}  // namespace

std::string ChooseSaveFile(GtkWindow* parent, const std::string& suggested_name, WaitedDialogs& dialogs) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_name(chooser, suggested_name.c_str());
  KeepOtherWindowsClosable(dialog);
  auto request = std::make_shared<SaveDialogRequest>(GTK_DIALOG(dialog));
  const std::uint64_t number = dialogs.Add(request);
  std::string path;
  if (number != 0) {
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      char* chosen = gtk_file_chooser_get_filename(chooser);
      if (chosen != nullptr) path = chosen;
      g_free(chosen);
    }
    request->Forget();
    dialogs.Remove(number);
  }
  gtk_widget_destroy(dialog);
  return path;
}

}  // namespace cv
