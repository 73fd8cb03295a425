/*
 * Polls the X server instead of receiving events, so neither query needs focus. The constructor
 * looks up the keycodes once, and KeysDown tests them against a fresh key bitmap. Without a
 * display, both queries report nothing down and no hit.
 */
#include "video/x11_global_input.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace cv::video {

namespace {

// The bitmap holds one bit per keycode: code 74 is byte 9, bit 2. Code 0 means the keysym has no
// key, so it counts as up.
bool IsDown(const char keys[32], unsigned char code) {
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace

X11GlobalInput::X11GlobalInput() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  f8_ = static_cast<unsigned char>(XKeysymToKeycode(display_, XK_F8));
  control_l_ = static_cast<unsigned char>(XKeysymToKeycode(display_, XK_Control_L));
  control_r_ = static_cast<unsigned char>(XKeysymToKeycode(display_, XK_Control_R));
  escape_ = static_cast<unsigned char>(XKeysymToKeycode(display_, XK_Escape));
}

X11GlobalInput::~X11GlobalInput() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

X11GlobalInput::Keys X11GlobalInput::KeysDown() {
  Keys down;
  if (display_ == nullptr) return down;
  char keys[32] = {};
  XQueryKeymap(display_, keys);
  down.ctrl_f8 = IsDown(keys, f8_) && (IsDown(keys, control_l_) || IsDown(keys, control_r_));
  down.escape = IsDown(keys, escape_);
  return down;
}

bool X11GlobalInput::PointerIsOn(unsigned long window) {
  if (display_ == nullptr || window == 0) return false;
  Window at = DefaultRootWindow(display_);
  // Bounded: a window tree is never this deep.
  for (int depth = 0; depth < 32; ++depth) {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // Each call steps one level down. A zero child means the pointer is in no deeper window; a
    // false return means it is on another screen. Only children are compared, so the root's own id
    // never matches.
    if (!XQueryPointer(display_, at, &root, &child, &root_x, &root_y, &x, &y, &mask) || child == 0) return false;
    if (child == window) return true;
    at = child;
  }
  return false;
}

}  // namespace cv::video
