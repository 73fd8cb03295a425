/*
 * Works out the cell of each video window as plain data. SetSplitMode and SetMaxMode are the two
 * layouts, and both do nothing while the videos are hidden. max_index_ tells Relayout which of
 * them to repeat; saved_split_mode_ holds the split to return to from single-window mode, or -1.
 */
#include "client/grid_model.h"

#include "base/debug_log.h"

namespace cv {

void GridModel::SetClientSize(int width, int height) {
  client_width_ = width;
  client_height_ = height;
}

void GridModel::SetScreenSize(int width, int height) {
  screen_width_ = width;
  screen_height_ = height;
}

// A 1280 x 800 client area leaves a grid of 1040 x 710; full screen drops both bands.
int GridModel::GridWidth() const { return full_screen_ ? screen_width_ : client_width_ - kRightBand; }
int GridModel::GridHeight() const { return full_screen_ ? screen_height_ : client_height_ - kBottomBand; }

void GridModel::HideAll() {
  for (GridCell& cell : cells_) cell.visible = false;
}

void GridModel::SetSplitMode(int split) {
  if (video_shown_ == 0) return;
  if (split < 0 || split > 7) return;
  max_index_ = -1;
  split_mode_ = split;
  current_page_ = 0;
  const int side = split + 1;
  const int n = side * side;
  // Whole pixels only: split 2 on 1040 x 710 gives cells of 346 x 236, with window 5 at x 692, y
  // 236 and two columns left over.
  const int w = GridWidth() / side;
  const int h = GridHeight() / side;
  for (int i = 0; i < kVideoWindowCount; ++i) {
    if (i < n) {
      cells_[i] = {true, (i % side) * w, (i / side) * h, w, h};
    } else {
      cells_[i].visible = false;
    }
  }
}

void GridModel::SetMaxMode(int index) {
  if (video_shown_ == 0) return;
  DebugLog("SetMaxMode:index:%d mCurrentPage:%d scrncount:%d \n", index, current_page_,
           (split_mode_ + 1) * (split_mode_ + 1));
  HideAll();
  max_index_ = index;
  // Overwrites the split, so callers that want it back save it first.
  split_mode_ = 0;
  const int w = GridWidth();
  const int h = GridHeight();
  cells_[index] = {true, 0, 0, w, h};
  DebugLog("SetWindowPos:win:%d x:%d y:%d vw:%d vh:%d \n", index, 0, 0, w, h);
}

void GridModel::EnterMaxMode(int index) {
  // While hidden nothing may change, or the saved split would be lost.
  if (video_shown_ == 0) return;
  // Already in single-window mode: the split is restored first, so that the line below saves it
  // and not 0.
  if (split_mode_ == 0 && saved_split_mode_ >= 0) {
    SetSplitMode(saved_split_mode_);
    saved_split_mode_ = -1;
  }
  saved_split_mode_ = split_mode_;
  SetMaxMode(index);
}

GridEffects GridModel::OnVideoCtrlEvent(int index, int kind) {
  GridEffects effects;
  if (index < 0 || index >= kVideoWindowCount) return effects;
  if (kind != 0) {
    if (video_shown_ == 0) return effects;
    // A double-click toggles: split 0 with a saved split means one window fills the grid, so the
    // split comes back.
    if (split_mode_ == 0 && saved_split_mode_ >= 0) {
      SetSplitMode(saved_split_mode_);
      saved_split_mode_ = -1;
    } else {
      saved_split_mode_ = split_mode_;
      SetMaxMode(index);
    }
    return effects;
  }
  // Off comes before on, so clicking the selected window again leaves it selected.
  effects.set_selected = {{selected_win_, 0}, {index, 1}};
  selected_win_ = index;
  effects.select_win = index;
  return effects;
}

void GridModel::SetVideoVisible(int shown) {
  // Set before the layout, which returns early while this is 0.
  video_shown_ = shown;
  if (shown != 0) {
    Relayout();  // the size may have changed while hidden
  } else {
    HideAll();
  }
}

bool GridModel::SetFullScreen(bool on) {
  if (on == full_screen_) return false;
  full_screen_ = on;
  Relayout();
  return true;
}

void GridModel::Relayout() {
  if (max_index_ >= 0) {
    SetMaxMode(max_index_);
  } else {
    SetSplitMode(split_mode_);
  }
}

}  // namespace cv
