// The folder picker and opener on a real X server (Xvfb) with a desktop of
// the test's own (run-under-xvfb gives fresh XDG folders).
#include "platform/folder_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/support/main_loop.h"
#include "tests/support/temp_dir.h"

namespace {

using cv::test::PumpUntil;
using cv::test::TempDir;

// Queue and dialogs share GLib's default context, the one GTK takes its events from, so one pumped
// loop runs both the posted tasks and the dialogs.
class FolderDialogs : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  cv::MainQueue queue{g_main_context_default()};
};

// Looks through the visible toplevels for a file chooser with exactly this title; null when there
// is none. The list has to be freed but its windows do not, so the result is borrowed and holds
// only while the dialog lives.
GtkWidget* FindPicker(const char* title) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
        g_strcmp0(gtk_window_get_title(window), title) == 0) {
      found = GTK_WIDGET(window);
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(FolderDialogs, PickerAnswersTheChosenFolderOrNothing) {
  TempDir chosen;
  cv::GtkFolderPicker picker(queue);
  for (const bool accept : {true, false}) {
    // PickFolder blocks until the dialog is answered, so it waits on a thread of its own while
    // this one runs the loop.
    auto answer = std::async(std::launch::async, [&] { return picker.PickFolder("从下面选文件夹目录:"); });
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (dialog = FindPicker("从下面选文件夹目录:")) != nullptr; }));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), chosen.path().c_str());
    // The chooser takes up a folder asynchronously; an answer given before it reports this one
    // could accept another.
    ASSERT_TRUE(PumpUntil([&] {
      gchar* now = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      const bool there = now != nullptr && chosen.path() == now;
      g_free(now);
      return there;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(PumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const std::optional<std::string> folder = answer.get();
    if (accept) {
      ASSERT_TRUE(folder);
      EXPECT_EQ(*folder, chosen.path());
    } else {
      EXPECT_FALSE(folder);
    }
    EXPECT_EQ(FindPicker("从下面选文件夹目录:"), nullptr);
  }
}

TEST_F(FolderDialogs, PickerRefusesTheMainThread) {
  cv::GtkFolderPicker picker(queue);
  // The main thread owns the context only while it runs it.
  std::optional<std::string> answer = std::string("not asked");
  // Posted, so that the call is made from inside a loop turn. Waiting there would stall the loop
  // that has to show the dialog, hence the empty answer.
  queue.Post([&] { answer = picker.PickFolder("t"); });
  // Any change from the marker text ends the wait, so a folder returned by mistake fails on the
  // next line instead of timing out.
  ASSERT_TRUE(PumpUntil([&] { return !answer || *answer != "not asked"; }));
  EXPECT_FALSE(answer);
}

TEST_F(FolderDialogs, OpenerStartsTheDefaultFolderHandler) {
  const char* data = std::getenv("XDG_DATA_HOME");
  const char* config = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(data != nullptr && config != nullptr);
  TempDir folder;
  TempDir out;
  const std::string marker = out.File("opened");
  std::filesystem::create_directories(std::string(data) + "/applications");
  const std::string desktop = std::string(data) + "/applications/cv-fake-files.desktop";
  FILE* f = std::fopen(desktop.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Two layers of escaping remain once C++ has read the string. The file holds \\"\\$1\\", the
  // desktop entry's string rules turn that into \"\$1\", and the Exec quoting into "$1". The shell
  // then echoes its first argument, the %u, into the marker file; the word sh only fills $0.
  std::fprintf(f,
               "[Desktop Entry]\nType=Application\nName=Fake Files\n"
               "Exec=/bin/sh -c \"echo \\\\\"\\\\$1\\\\\" > %s\" sh %%u\nMimeType=inode/directory;\n",
               marker.c_str());
  std::fclose(f);
  f = std::fopen((std::string(config) + "/mimeapps.list").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "[Default Applications]\ninode/directory=cv-fake-files.desktop\n");
  std::fclose(f);

  cv::GioFolderOpener opener(queue);
  auto launched = std::async(std::launch::async, [&] { return opener.OpenFolder(folder.path()); });
  ASSERT_TRUE(PumpUntil([&] { return launched.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(launched.get());
  // The launch can return before the handler has run, and the shell creates the file before echo
  // fills it. The newline marks a finished write.
  ASSERT_TRUE(PumpUntil([&] { return cv::test::ReadFile(marker).find('\n') != std::string::npos; }));
  // GIO hands a local folder to the handler as its path.
  EXPECT_EQ(cv::test::ReadFile(marker), folder.path() + "\n");
}

TEST_F(FolderDialogs, OpenerIsAnsweredOnceTheProgramCloses) {
  TempDir folder;
  cv::GioFolderOpener opener(queue);
  // Closed before the call, and nothing below pumps the loop, so the answer cannot come from a
  // task run there.
  queue.Close();
  auto launched = std::async(std::launch::async, [&] { return opener.OpenFolder(folder.path()); });
  // The deadline only catches a waiter left hanging.
  ASSERT_EQ(launched.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(launched.get());
}

}  // namespace
