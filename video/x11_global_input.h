// The render thread's own X connection: the keyboard state of the whole
// system (the hidden render window never has the focus) and the top-level
// window under the pointer. One thread: the one that made it.
#pragma once

typedef struct _XDisplay Display;

namespace cv::video {

class X11GlobalInput {
 public:
  struct Keys {
    bool ctrl_f8 = false;  // F8 with either Ctrl
    bool escape = false;
  };

  // Opens a connection to the default display; ok() is false without one.
  X11GlobalInput();
  ~X11GlobalInput();
  X11GlobalInput(const X11GlobalInput&) = delete;
  X11GlobalInput& operator=(const X11GlobalInput&) = delete;

  bool ok() const { return display_ != nullptr; }
  // The keys down at this moment.
  Keys KeysDown();
  // Whether the pointer lies in `window`, found by its id on the way from the
  // root down to the deepest window under the pointer (a window manager's
  // frame may lie between).
  bool PointerIsOn(unsigned long window);

 private:
  Display* display_ = nullptr;
  unsigned char f8_ = 0, control_l_ = 0, control_r_ = 0, escape_ = 0;
};

}  // namespace cv::video
