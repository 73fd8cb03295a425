/*
 * Exercises the layout of the video window grid and its switch between many windows and a single
 * one. Split n stands for n + 1 windows a side, and the cells share the client area less a band of
 * 240 on the right and 90 at the bottom; full screen drops the bands. A double click saves the
 * split, shows one window over the whole area and, when repeated, brings the grid back. Hiding
 * clears the cells' visibility but keeps this state, so showing can lay it out again.
 */
#include "client/grid_model.h"

#include <gtest/gtest.h>

namespace {

using cv::GridCell;
using cv::GridEffects;
using cv::GridModel;

// The grid must be made visible before the split is set, because a hidden grid drops split changes
// and would stay at split 1.
GridModel ShownGrid(int client_width, int client_height, int split) {
  GridModel grid;
  grid.SetClientSize(client_width, client_height);
  grid.SetScreenSize(1920, 1080);
  grid.SetVideoVisible(1);
  grid.SetSplitMode(split);
  return grid;
}

int VisibleCount(const GridModel& grid) {
  int n = 0;
  for (const GridCell& cell : grid.cells()) n += cell.visible ? 1 : 0;
  return n;
}

TEST(GridModel, StartsHiddenWithSplitOne) {
  GridModel grid;
  EXPECT_FALSE(grid.video_shown());
  EXPECT_EQ(grid.split_mode(), 1);
  EXPECT_EQ(grid.max_index(), -1);
  EXPECT_EQ(grid.saved_split_mode(), -1);
  EXPECT_EQ(grid.selected_win(), 0);
  grid.SetSplitMode(3);  // dropped while hidden
  EXPECT_EQ(grid.split_mode(), 1);
  EXPECT_EQ(VisibleCount(grid), 0);
  grid.SetClientSize(1240, 1090);
  grid.SetVideoVisible(1);
  EXPECT_EQ(VisibleCount(grid), 4);
  // (1240 - 240) / 2 and (1090 - 90) / 2 are both 500, and index 3 is the second column of the
  // second row.
  EXPECT_EQ(grid.cells()[3], (GridCell{true, 500, 500, 500, 500}));
}

TEST(GridModel, CellSizesAndPlacement) {
  // Row three worked through: (1000 - 240) / 7 is 108 and (700 - 90) / 7 is 87, and index 48 is
  // column 6, row 6, so it starts at 648, 522. In the last row (200 - 240) / 2 is -20, which is
  // not clamped.
  const struct {
    int client_width, client_height, split;
    bool full_screen;
    int index;
    GridCell cell;
    int visible;
  } cases[] = {
      {1920, 1080, 2, false, 4, {true, 560, 330, 560, 330}, 9},
      {1920, 1080, 2, true, 8, {true, 1280, 720, 640, 360}, 9},
      {1000, 700, 6, false, 48, {true, 648, 522, 108, 87}, 49},  // divisions truncate
      {1920, 1080, 7, false, 63, {true, 7 * 210, 7 * 123, 210, 123}, 64},
      {200, 50, 1, false, 3, {true, -20, -20, -20, -20}, 4},  // smaller than the bands: passed on as is
  };
  for (const auto& c : cases) {
    GridModel grid = ShownGrid(c.client_width, c.client_height, c.split);
    grid.SetFullScreen(c.full_screen);
    EXPECT_EQ(grid.cells()[c.index], c.cell) << c.client_width << "x" << c.client_height << " split " << c.split;
    EXPECT_EQ(VisibleCount(grid), c.visible);
  }
}

TEST(GridModel, SplitOutOfRangeChangesNothing) {
  GridModel grid = ShownGrid(1920, 1080, 2);
  const GridModel::Cells before = grid.cells();
  grid.SetSplitMode(8);
  grid.SetSplitMode(-1);
  EXPECT_EQ(grid.split_mode(), 2);
  EXPECT_EQ(grid.cells(), before);
}

TEST(GridModel, DoubleClickTogglesSingleWindow) {
  GridModel grid = ShownGrid(1920, 1080, 2);
  grid.OnVideoCtrlEvent(5, 1);
  EXPECT_EQ(grid.split_mode(), 0);
  EXPECT_EQ(grid.max_index(), 5);
  EXPECT_EQ(grid.saved_split_mode(), 2);
  EXPECT_EQ(VisibleCount(grid), 1);
  EXPECT_EQ(grid.cells()[5], (GridCell{true, 0, 0, 1680, 990}));
  grid.OnVideoCtrlEvent(11, 1);  // any window returns to the grid
  EXPECT_EQ(grid.split_mode(), 2);
  EXPECT_EQ(grid.max_index(), -1);
  EXPECT_EQ(grid.saved_split_mode(), -1);
  EXPECT_EQ(VisibleCount(grid), 9);
}

// The split is 0 both before and after the double click, so only max_index tells the two states
// apart. A saved split of 0 is a real value; -1 means none.
TEST(GridModel, DoubleClickFromOneByOneGrid) {
  GridModel grid = ShownGrid(1920, 1080, 0);
  grid.OnVideoCtrlEvent(3, 1);
  EXPECT_EQ(grid.max_index(), 3);
  EXPECT_EQ(grid.saved_split_mode(), 0);
  grid.OnVideoCtrlEvent(3, 1);
  EXPECT_EQ(grid.max_index(), -1);
  EXPECT_TRUE(grid.cells()[0].visible);
  EXPECT_FALSE(grid.cells()[3].visible);
}

TEST(GridModel, EnterMaxModeWhileSingleRestoresGridFirst) {
  GridModel grid = ShownGrid(1920, 1080, 2);
  grid.EnterMaxMode(7);
  EXPECT_EQ(grid.saved_split_mode(), 2);
  // Single-window mode has split 0, so saving the current split here without first restoring the
  // grid would replace the saved 2 with 0.
  grid.EnterMaxMode(2);
  EXPECT_EQ(grid.max_index(), 2);
  EXPECT_EQ(grid.saved_split_mode(), 2);
  EXPECT_EQ(VisibleCount(grid), 1);
  EXPECT_TRUE(grid.cells()[2].visible);
}

// A new split ends single-window mode but leaves the saved split at 2, unlike a second double
// click, which resets it to -1.
TEST(GridModel, SplitDuringSingleWindowKeepsSavedSplit) {
  GridModel grid = ShownGrid(1920, 1080, 2);
  grid.OnVideoCtrlEvent(5, 1);
  grid.SetSplitMode(3);
  EXPECT_EQ(grid.max_index(), -1);
  EXPECT_EQ(grid.split_mode(), 3);
  EXPECT_EQ(grid.saved_split_mode(), 2);
  EXPECT_EQ(VisibleCount(grid), 16);
}

TEST(GridModel, FullScreenAndResizeKeepSingleWindow) {
  GridModel grid = ShownGrid(1920, 1080, 2);
  grid.OnVideoCtrlEvent(4, 1);
  // The result tells whether the mode changed, so repeating the same request returns false.
  EXPECT_TRUE(grid.SetFullScreen(true));
  EXPECT_FALSE(grid.SetFullScreen(true));
  EXPECT_EQ(grid.cells()[4], (GridCell{true, 0, 0, 1920, 1080}));
  EXPECT_TRUE(grid.SetFullScreen(false));
  EXPECT_EQ(grid.cells()[4], (GridCell{true, 0, 0, 1680, 990}));
  grid.SetClientSize(1240, 590);
  grid.Relayout();
  EXPECT_EQ(grid.max_index(), 4);
  EXPECT_EQ(grid.cells()[4], (GridCell{true, 0, 0, 1000, 500}));
}

TEST(GridModel, ClickSelects) {
  GridModel grid = ShownGrid(1920, 1080, 2);
  GridEffects first = grid.OnVideoCtrlEvent(4, 0);
  // The old window is deselected before the new one is selected. Clicking the selected window
  // again still yields both steps, for the same index.
  EXPECT_EQ(first.set_selected, (std::vector<GridEffects::Selected>{{0, 0}, {4, 1}}));
  EXPECT_EQ(first.select_win, 4);
  GridEffects again = grid.OnVideoCtrlEvent(4, 0);  // selected again, event sent again
  EXPECT_EQ(again.set_selected, (std::vector<GridEffects::Selected>{{4, 0}, {4, 1}}));
  EXPECT_EQ(again.select_win, 4);
  // Valid indexes are 0 to 63; others report -1 and leave the selection at 4.
  EXPECT_EQ(grid.OnVideoCtrlEvent(64, 0).select_win, -1);
  EXPECT_EQ(grid.OnVideoCtrlEvent(-1, 1).select_win, -1);
  EXPECT_EQ(grid.selected_win(), 4);
}

TEST(GridModel, HideKeepsStateAndShowRestoresSingleWindow) {
  GridModel grid = ShownGrid(1920, 1080, 2);
  grid.OnVideoCtrlEvent(6, 1);
  grid.SetVideoVisible(0);
  EXPECT_EQ(VisibleCount(grid), 0);
  grid.SetVideoVisible(1);
  EXPECT_EQ(VisibleCount(grid), 1);
  EXPECT_EQ(grid.cells()[6], (GridCell{true, 0, 0, 1680, 990}));
}

TEST(GridModel, HiddenIgnoresSingleWindowRequests) {
  GridModel grid = ShownGrid(1920, 1080, 2);
  grid.OnVideoCtrlEvent(5, 1);
  grid.SetVideoVisible(0);
  grid.OnVideoCtrlEvent(7, 1);  // would have returned to the grid and dropped the saved split
  grid.EnterMaxMode(9);
  EXPECT_EQ(grid.max_index(), 5);
  EXPECT_EQ(grid.saved_split_mode(), 2);
  grid.SetClientSize(1240, 590);
  grid.SetVideoVisible(1);
  EXPECT_EQ(grid.cells()[5], (GridCell{true, 0, 0, 1000, 500})) << "laid out afresh for the new size";
}

TEST(GridModel, EverySplitAndSizeTilesTheGridArea) {
  for (int split = 0; split <= 7; ++split) {
    // The sizes include the bands themselves, 240 and 90, where cells have zero width or height
    // yet still count as visible.
    for (int width : {240, 241, 1000, 1366, 1920, 3840}) {
      for (int height : {90, 91, 700, 768, 1080, 2160}) {
        GridModel grid = ShownGrid(width, height, split);
        const int side = split + 1;
        const int w = (width - cv::kRightBand) / side;
        const int h = (height - cv::kBottomBand) / side;
        for (int i = 0; i < cv::kVideoWindowCount; ++i) {
          const GridCell& cell = grid.cells()[i];
          ASSERT_EQ(cell.visible, i < side * side);
          if (!cell.visible) continue;
          ASSERT_EQ(cell, (GridCell{true, (i % side) * w, (i / side) * h, w, h}));
          // Truncation may leave a strip unused but must not push a cell into the band: for width
          // 1000 and split 6, seven cells of 108 end at 756 out of 760.
          ASSERT_LE(cell.x + cell.width, width - cv::kRightBand);
          ASSERT_LE(cell.y + cell.height, height - cv::kBottomBand);
        }
      }
    }
  }
}

}  // namespace
