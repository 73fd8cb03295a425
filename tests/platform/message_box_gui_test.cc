// The page's message box on a real X server, answered by the test, and the
// dismissal of the dialogs other threads wait on when the program closes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <future>

#include "platform/folder_dialogs.h"
#include "platform/message_box.h"
#include "platform/message_box_style.h"
#include "platform/waited_dialogs.h"
#include "tests/support/main_loop.h"

namespace {

using cv::test::PumpUntil;

class MessageBoxGui : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  // A wait of zero only polls, so the loop can go on turning between checks.
  template <typename T>
  static bool Ready(const std::future<T>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  cv::MainQueue queue{g_main_context_default()};
};

// Returns the last visible toplevel of the type or of one derived from it, or null. The tests also
// use null as proof that a dialog is gone. The pointer is borrowed; only the list is freed.
GtkWidget* FindVisible(GType type) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

GtkWidget* FindBox() { return FindVisible(GTK_TYPE_MESSAGE_DIALOG); }

// For string properties only: g_object_get hands out a copy that must be freed. An unset property
// reads as an empty string.
std::string Property(GtkWidget* box, const char* name) {
  gchar* value = nullptr;
  g_object_get(box, name, &value, nullptr);
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

// In Windows message box flags 0x123 is 0x3 + 0x20 + 0x100: Yes, No and Cancel, a question icon,
// and the second button as default. Their ids are 6, 7 and 2, so the default and the button
// clicked here are both No, 7.
TEST_F(MessageBoxGui, ShowsPlainTextAndAnswersTheButtonsWindowsId) {
  cv::GtkMessageBox box(queue);
  auto answer =
      std::async(std::launch::async, [&] { return box.ShowMsgTips("Caption", "<b>bold?</b> & more", 0x123); });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (dialog = FindBox()) != nullptr; }));
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Caption");
  EXPECT_EQ(Property(dialog, "text"), "<b>bold?</b> & more");
  // Both start at values the checks reject, so a property that was never written cannot pass.
  gboolean markup = TRUE;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(dialog, "use-markup", &markup, "message-type", &type, nullptr);
  EXPECT_FALSE(markup);
  EXPECT_EQ(type, GTK_MESSAGE_QUESTION);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  for (const int id : {6, 7, 2}) EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), id), nullptr) << id;
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog)),
            gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 7));  // the second button
  // Clicks the button itself instead of sending a response, so that its link to the id is tested
  // too.
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 7)));
  ASSERT_TRUE(PumpUntil([&] { return Ready(answer); }));
  EXPECT_EQ(answer.get(), 7);
  EXPECT_EQ(FindBox(), nullptr);
}

TEST_F(MessageBoxGui, CloseGivesCancelOrOkAndIsIgnoredOtherwise) {
  cv::GtkMessageBox box(queue);
  // As Windows numbers the sets, 0 is OK, 1 OK and Cancel, 3 Yes, No and Cancel. Closing these
  // gives Cancel (2) where there is one, else OK (1). Sets 4 (Yes, No) and 2 (Abort, Retry,
  // Ignore) have neither, so a close must leave the box up.
  const struct {
    std::uint32_t mode;
    int result;  // 0: the box stays; then answered with its first button
  } cases[] = {{0, 1}, {1, 2}, {3, 2}, {4, 0}, {2, 0}};
  for (const auto& c : cases) {
    auto answer = std::async(std::launch::async, [&] { return box.ShowMsgTips("t", "m", c.mode); });
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (dialog = FindBox()) != nullptr; }));
    // What Esc and the window's close button both do.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // Freeing the event drops a reference to its window, so the event is given one of its own.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
    gtk_main_do_event(event);
    gdk_event_free(event);
    if (c.result != 0) {
      ASSERT_TRUE(PumpUntil([&] { return Ready(answer); })) << c.mode;
      EXPECT_EQ(answer.get(), c.result) << c.mode;
      continue;
    }
    // Still up after the event was handled and the queue emptied.
    bool drained = false;
    // This task runs in a loop turn after the close was delivered, so a box that was going to
    // vanish has had its chance.
    queue.Post([&] { drained = true; });
    ASSERT_TRUE(PumpUntil([&] { return drained; }));
    // Compares the pointer, so a box that closed and opened anew would not pass.
    ASSERT_EQ(FindBox(), dialog) << c.mode;
    EXPECT_FALSE(Ready(answer)) << c.mode;
    const int first = cv::MessageBoxStyleOf(c.mode)->buttons[0];
    gtk_dialog_response(GTK_DIALOG(dialog), first);
    ASSERT_TRUE(PumpUntil([&] { return Ready(answer); }));
    EXPECT_EQ(answer.get(), first);
  }
}

// 7 names no button set. The caller must still get an answer, 0, and not wait for a box that never
// opens.
TEST_F(MessageBoxGui, UnknownButtonSetShowsNothing) {
  cv::GtkMessageBox box(queue);
  auto answer = std::async(std::launch::async, [&] { return box.ShowMsgTips("t", "m", 7); });
  ASSERT_TRUE(PumpUntil([&] { return Ready(answer); }));
  EXPECT_EQ(answer.get(), 0);
  EXPECT_EQ(FindBox(), nullptr);
}

TEST_F(MessageBoxGui, ClosingDismissesOpenDialogsAndRefusesNewOnes) {
  cv::WaitedDialogs dialogs;
  cv::GtkMessageBox box(queue, dialogs);
  cv::GtkFolderPicker picker(queue, dialogs);
  auto boxed = std::async(std::launch::async, [&] { return box.ShowMsgTips("t", "m", 4); });
  auto picked = std::async(std::launch::async, [&] { return picker.PickFolder("pick"); });
  // Both dialogs must be up first, or DismissAll would be tested on only one that is open and one
  // still to come.
  ASSERT_TRUE(PumpUntil([&] { return FindBox() != nullptr && FindVisible(GTK_TYPE_FILE_CHOOSER_DIALOG) != nullptr; }));
  dialogs.DismissAll();
  // The waiters wake without the main loop running again.
  EXPECT_EQ(boxed.get(), 0);
  EXPECT_EQ(picked.get(), std::nullopt);
  EXPECT_EQ(FindBox(), nullptr);
  EXPECT_EQ(FindVisible(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
  // Asked after the close began, with the main loop no longer running.
  EXPECT_EQ(std::async(std::launch::async, [&] { return box.ShowMsgTips("t", "m", 0); }).get(), 0);
  EXPECT_EQ(std::async(std::launch::async, [&] { return picker.PickFolder("pick"); }).get(), std::nullopt);
}

// GTK withholds a delete event from a window while another toplevel of its window group holds the
// grab. Exactly one delete on the main window, with a modal dialog up, shows that the dialog's
// grab does not reach it.
TEST_F(MessageBoxGui, AnotherWindowsCloseReachesItWhileADialogIsOpen) {
  cv::WaitedDialogs dialogs;
  cv::GtkMessageBox box(queue, dialogs);
  cv::GtkFolderPicker picker(queue, dialogs);
  const struct {
    const char* name;
    std::function<void()> wait;
    GType type;
  } cases[] = {
      {"message box", [&] { box.ShowMsgTips("t", "m", 4); }, GTK_TYPE_MESSAGE_DIALOG},
      {"folder picker", [&] { picker.PickFolder("pick"); }, GTK_TYPE_FILE_CHOOSER_DIALOG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    int deletes = 0;
    // The unary plus turns the lambda into the plain function pointer that G_CALLBACK casts.
    // Returning TRUE stops GTK from destroying the window, which is still needed until the end of
    // the round.
    g_signal_connect(main_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) -> gboolean {
                       ++*static_cast<int*>(count);
                       return TRUE;
                     }),
                     &deletes);
    gtk_widget_show(main_window);
    auto waiting = std::async(std::launch::async, c.wait);
    ASSERT_TRUE(PumpUntil([&] { return FindVisible(c.type) != nullptr; }));
    // The window manager's close of the main window, as GTK receives it.
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(main_window)));
    gtk_main_do_event(close);
    gdk_event_free(close);
    EXPECT_EQ(deletes, 1);
    // Destroying the dialog without an answer must wake its waiter by itself: the get below blocks
    // this thread, so the loop cannot help.
    gtk_widget_destroy(FindVisible(c.type));
    waiting.get();
    gtk_widget_destroy(main_window);
  }
}

}  // namespace
