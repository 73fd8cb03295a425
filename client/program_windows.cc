/*
 * Forwards each window command to the video side, the main window or the browser client. When the
 * target is absent the command does nothing and the caller is not told.
 */
#include "client/program_windows.h"

#include <glib.h>

#include "client/main_window.h"
#include "client/simple_client.h"
#include "video/tl_video.h"

namespace cv {

void ProgramWindows::ShowRenderWindows() {
  if (parts_.video != nullptr) parts_.video->ShowRenderWindows();
}

void ProgramWindows::HideRenderWindows() {
  if (parts_.video != nullptr) parts_.video->HideRenderWindows();
}

void ProgramWindows::ShowLoginEnd() {
  if (parts_.video != nullptr) parts_.video->ShowLoginEnd();
}

void ProgramWindows::SetPageWidth(double width, double height) {
  if (parts_.video != nullptr) parts_.video->SetPageWidth(width, height);
}

void ProgramWindows::SoftDoubleClick(int window_index) {
  if (parts_.video != nullptr) parts_.video->SoftDoubleClick(window_index);
}

void ProgramWindows::SetVideoWinMax(int window_index) {
  if (parts_.video != nullptr) parts_.video->SetVideoWinMax(window_index);
}

void ProgramWindows::RequestSplit(int split) {
  if (parts_.video != nullptr) parts_.video->RequestSplit(split);
}

void ProgramWindows::SetInputPaused(bool paused) {
  if (parts_.video != nullptr) parts_.video->SetInputPaused(paused ? 1 : 0);
}

void ProgramWindows::ShowMaximized() {
  // The window is asked for once and kept in dlg, so the null test and the call use the same
  // answer.
  if (CcmsDlg* dlg = MainWindow()) dlg->ShowMaximized();
}

void ProgramWindows::SetFullScreen(bool on) {
  if (CcmsDlg* dlg = MainWindow()) dlg->SetFullScreen(on);
}

void ProgramWindows::ShowLoadingAsync() {
  if (CcmsDlg* dlg = MainWindow()) dlg->ShowLoadingAsync();
}

void ProgramWindows::LoadUrl(const std::string& url) {
  if (parts_.client != nullptr) parts_.client->LoadUrl(url);
}

void ProgramWindows::LoadStartPage() {
  // Calling an empty std::function throws, so start_page is tested first.
  if (parts_.client == nullptr || !parts_.start_page) return;
  gchar* uri = g_filename_to_uri(parts_.start_page().c_str(), nullptr, nullptr);
  if (uri == nullptr) return;
  parts_.client->LoadUrl(uri);
  g_free(uri);
}

}  // namespace cv
