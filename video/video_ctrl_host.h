// What a video window needs from the main window that holds it: the idle logo
// and where clicks go. One record, owned by the main window, given by address
// to each of the 64 video windows.
#pragma once

#include "video/click_classifier.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace cv {

class CcmsDlg;

struct VideoCtrlHost {
  CcmsDlg* owner = nullptr;
  // "logo_bg.bmp", stretched over idle windows; null paints them black.
  GdkPixbuf* logo = nullptr;
  // Called with the window index and this record. Main thread for mouse
  // input; the dispatcher thread for "SoftDoubleClik".
  void (*onClick)(int index, VideoCtrlHost* host) = nullptr;
  void (*onDblClick)(int index, VideoCtrlHost* host) = nullptr;
  // One count of clicks for all the windows: a click on another window ends
  // a double-click. Main thread.
  video::ClickClassifier clicks;
};

}  // namespace cv
