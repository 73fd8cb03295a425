// The browser's save dialog on a real X server: the close of the program
// reaches the main window while the dialog's nested loop runs, and dismisses
// the dialog so that the loop ends.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/save_file_dialog.h"
#include "platform/waited_dialogs.h"

namespace {

GtkWidget* FindChooser() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// What the test does from inside the dialog's nested loop.
struct CloseWhileOpen {
  GtkWidget* main_window;
  cv::WaitedDialogs* dialogs;
  int deletes = 0;
  bool closed = false;
  bool gave_up = false;
  gint64 closed_at = 0;
};

gboolean CloseOnceTheDialogIsUp(gpointer data) {
  auto* step = static_cast<CloseWhileOpen*>(data);
  GtkWidget* chooser = FindChooser();
  if (chooser == nullptr) return G_SOURCE_CONTINUE;
  if (!step->closed) {
    // The window manager's close of the main window, as GTK receives it; the
    // program's close handler then dismisses the waited dialogs.
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(step->main_window)));
    gtk_main_do_event(close);
    gdk_event_free(close);
    step->closed = true;
    step->closed_at = g_get_monotonic_time();
    return G_SOURCE_CONTINUE;
  }
  // Still up long after the close: answer it, so that a fault fails the test
  // instead of hanging it.
  if (g_get_monotonic_time() - step->closed_at > 20 * G_USEC_PER_SEC) {
    step->gave_up = true;
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

TEST(SaveFileDialogGui, TheProgramsCloseReachesTheMainWindowAndDismissesTheDialog) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  cv::WaitedDialogs dialogs;
  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  CloseWhileOpen step{main_window, &dialogs};
  g_signal_connect(main_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* s = static_cast<CloseWhileOpen*>(data);
                     ++s->deletes;
                     s->dialogs->DismissAll();
                     return TRUE;
                   }),
                   &step);
  gtk_widget_show(main_window);
  const guint source = g_timeout_add(10, CloseOnceTheDialogIsUp, &step);

  EXPECT_EQ(cv::ChooseSaveFile(GTK_WINDOW(main_window), "clip.mp4", dialogs), "");
  EXPECT_EQ(step.deletes, 1);
  EXPECT_FALSE(step.gave_up);
  EXPECT_EQ(FindChooser(), nullptr);
  if (!step.gave_up) g_source_remove(source);

  // Asked once the close has begun: nothing is shown.
  dialogs.DismissAll();
  EXPECT_EQ(cv::ChooseSaveFile(GTK_WINDOW(main_window), "clip.mp4", dialogs), "");
  gtk_widget_destroy(main_window);
}

}  // namespace
