// The program as a whole: start-up in its fixed order, the GTK main loop,
// and the shut-down that the main window's close (the user's, or the crash
// path's) starts.
#pragma once

#include <atomic>
#include <string>

namespace cv {

class CcmsDlg;

// The main window; null before start-up has finished and from the close on.
// Written on the main thread only.
extern std::atomic<CcmsDlg*> g_mainDlg;
// The main window's X11 id; set at start-up, never cleared.
extern std::atomic<unsigned long> g_mainHwnd;
// The start page's path, loaded again by "closeWeb". Main thread at start-up.
extern std::string g_startPage;

// Runs the program on the calling (main) thread; returns the exit status.
int RunApplication(int argc, char** argv);

}  // namespace cv
