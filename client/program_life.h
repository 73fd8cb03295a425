// The program's start-up and shut-down in their fixed order. What each step
// does lies behind ProgramSteps: the program's parts (application.cc) or a
// test's fakes.
#pragma once

#include <glib.h>

#include <thread>

namespace cv {

class ProgramSteps {
 public:
  virtual ~ProgramSteps() = default;

  // Start-up, main thread, in this order.
  virtual void ReadSettings() = 0;        // configuration, the device library's log flag, per-user folders
  virtual void CreateMainWindow() = 0;    // g_mainDlg, title, screen size, g_mainHwnd, the scale's log lines
  virtual void CreateVideoWindows() = 0;  // the logo, the 64 video windows, window 0 selected
  virtual void StartVideo() = 0;          // TLVideo: its render thread runs
  virtual void CreateClient() = 0;        // device client, page commands and their thread, browser client
  virtual void CreateBrowser() = 0;       // the page's view on the start page
  virtual void ShowMainWindow() = 0;

  // Shut-down, in this order; main thread unless stated.
  virtual void ClearVideoWindows() = 0;  // every video window shows its idle picture
  virtual void ForgetMainWindow() = 0;   // g_mainDlg := null; the window leaves the screen
  virtual void CloseLog() = 0;
  // From here on no thread waits for the main thread: what waits is answered
  // or dropped (main-thread work, waited dialogs, the register's query, the
  // page commands not yet begun). Returns at once.
  virtual void ReleaseWaiters() = 0;
  // On a thread of its own, while the main loop goes on: stops and joins
  // every thread the program started.
  virtual void StopThreads() = 0;
  virtual void DestroyMainWindow() = 0;  // the page's view goes with it
  virtual void QuitMainLoop() = 0;
};

// Main thread.
void StartUp(ProgramSteps& steps);

// The close, on the default GLib main context's thread.
class ProgramClose {
 public:
  explicit ProgramClose(ProgramSteps& steps) : steps_(steps) {}
  // Waits for StopThreads when the close was begun and not finished (tests).
  ~ProgramClose();
  ProgramClose(const ProgramClose&) = delete;
  ProgramClose& operator=(const ProgramClose&) = delete;

  // Runs the steps up to ReleaseWaiters and returns: the main loop goes on
  // serving while StopThreads runs, and once it has ended the main loop runs
  // the last two steps. Later calls do nothing.
  void Begin();
  bool begun() const { return begun_; }

 private:
  static gboolean Finish(gpointer self);

  ProgramSteps& steps_;
  bool begun_ = false;
  std::thread stopper_;
};

}  // namespace cv
