// The state of the video grid of the main window: split mode, single-window
// mode, selection, full screen and whether the video windows are shown, with
// the placement of each of the 64 windows that follows from it.
// Pure: it draws nothing; the window layer applies the cells that changed and
// the effects. Main thread only (other threads post their requests there).
#pragma once

#include <array>
#include <vector>

#include "bridge/window_rules.h"

namespace cv {
// The page keeps these bands of the client area to itself.
inline constexpr int kRightBand = 240;
inline constexpr int kBottomBand = 90;

struct GridCell {
  bool visible = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const GridCell&) const = default;
};

// What an operation asks of the video windows besides their placement.
struct GridEffects {
  struct Selected {
    int index;
    int on;
    bool operator==(const Selected&) const = default;
  };
  std::vector<Selected> set_selected;  // CTolmarVideoCtrl::SetSelected calls, in order
  int select_win = -1;                 // TLVideo::SelectWin with this window, when >= 0
};

class GridModel {
 public:
  using Cells = std::array<GridCell, kVideoWindowCount>;

  // Client area and screen sizes in pixels; the cells follow at the next
  // layout.
  void SetClientSize(int width, int height);
  void SetScreenSize(int width, int height);

  void SetSplitMode(int split);
  void SetMaxMode(int index);
  void EnterMaxMode(int index);
  // kind 0: click; any other: double-click.
  GridEffects OnVideoCtrlEvent(int index, int kind);
  void SetVideoVisible(int shown);
  // False when the state was already in force (nothing to do).
  bool SetFullScreen(bool on);
  // Lays the grid out again in its current state (size change, activation).
  void Relayout();

  const Cells& cells() const { return cells_; }
  int split_mode() const { return split_mode_; }
  int max_index() const { return max_index_; }
  int saved_split_mode() const { return saved_split_mode_; }
  int selected_win() const { return selected_win_; }
  int current_page() const { return current_page_; }
  bool video_shown() const { return video_shown_ != 0; }
  bool full_screen() const { return full_screen_; }
  int client_width() const { return client_width_; }
  int client_height() const { return client_height_; }

 private:
  int GridWidth() const;
  int GridHeight() const;
  void HideAll();

  Cells cells_{};
  int split_mode_ = 1;
  int max_index_ = -1;
  int current_page_ = 0;
  int selected_win_ = 0;
  int saved_split_mode_ = -1;
  int video_shown_ = 0;
  bool full_screen_ = false;
  int client_width_ = 0;
  int client_height_ = 0;
  int screen_width_ = 0;
  int screen_height_ = 0;
};

}  // namespace cv
