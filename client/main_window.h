// The program's main window: the page over the whole client area and the 64
// video windows laid over it as the grid. The grid state lives in GridModel;
// this layer applies to the widgets only what changed.
//
// The grid operations may be called from any thread: off the main thread they
// are posted to MainQueue (never waited for), so every change happens on the
// main thread, in the order each thread asked for it.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "client/grid_model.h"
#include "video/tl_video_owner.h"
#include "video/video_ctrl_host.h"

typedef struct _GtkWidget GtkWidget;

namespace cv {

class CTolmarVideoCtrl;

class CcmsDlg : public TLVideoOwner {
 public:
  // What the window tells the rest of the program. Set before Create; called
  // on the main thread.
  struct Hooks {
    std::function<void(int index)> select_win;                          // TLVideo::SelectWin
    std::function<void(int width, int height, bool full)> resize_video;  // TLVideo::ResizeWindow
    std::function<void(int width, int height)> resize_browser;           // CSimpleClient::ResizeWindow
    std::function<void()> on_close;                                      // the window was asked to close
  };

  explicit CcmsDlg(Hooks hooks);
  ~CcmsDlg() override;  // main thread
  CcmsDlg(const CcmsDlg&) = delete;
  CcmsDlg& operator=(const CcmsDlg&) = delete;

  // Main thread: makes the top-level window (not shown yet).
  void Create();
  // Main thread: destroys the top-level window with everything in it (the
  // page's view, the video windows). Requests still posted, from any thread,
  // do nothing from here on. Idempotent; the destructor does it too.
  void Destroy();
  // Main thread: the 64 video windows, hidden but realised so that their
  // native ids exist. REQUIRES: Create, and the window realised or shown.
  void CreateVideoCtrls();
  // Main thread: the page's widget, under the video windows.
  void SetPageWidget(GtkWidget* page);
  GtkWidget* window() const { return window_; }
  // Main thread: the top-level window's X11 id; 0 before it is realised.
  unsigned long NativeWindowId() const;
  VideoCtrlHost* video_host() { return &host_; }

  // Any thread.
  void SetSplitMode(int split);
  void SetMaxMode(int index);
  void EnterMaxMode(int index) override;
  void OnVideoCtrlEvent(int index, int kind) override;
  void SetVideoVisible(int shown) override;
  void SetFullScreen(bool on) override;
  // Shows the window maximised.
  void ShowMaximized();
  // Puts a loading box up over the window (CLoadingBox's request), on the
  // main thread; returns at once.
  void ShowLoadingAsync();
  // The page's split request: the new split, then every visible window's
  // frame drawn again.
  void PostSplitByWeb(int split) override;
  // Ctrl+F8 on the render thread.
  void PostFullScreenByKey() override;

  bool IsFullScreen() const { return full_screen_.load(); }
  // Any thread once CreateVideoCtrls has run: 0 / null outside 0..63.
  unsigned long GetVideoWnd(int index) override;
  CTolmarVideoCtrl* GetVideoCtrl(int index) override;
  // From the end of start-up until the close begins. Any thread.
  bool MainWindowExists() override { return exists_.load(); }
  void SetExists(bool exists) { exists_.store(exists); }

  // Main thread.
  const GridModel& grid() const { return grid_; }

 private:
  void OnMain(std::function<void()> task);
  void Apply();
  void OnClientSize(int width, int height);
  void ApplyFullScreen(bool on);
  void UpdateScreenSize();

  Hooks hooks_;
  const std::thread::id main_thread_;
  GridModel grid_;
  GridModel::Cells applied_{};
  VideoCtrlHost host_;
  std::array<std::unique_ptr<CTolmarVideoCtrl>, kVideoWindowCount> ctrls_;
  std::atomic<bool> full_screen_{false};
  std::atomic<bool> exists_{false};
  std::shared_ptr<std::atomic<bool>> alive_;

  // Main thread only.
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* grid_layer_ = nullptr;
  GtkWidget* page_ = nullptr;
  int saved_x_ = 0, saved_y_ = 0, saved_width_ = 0, saved_height_ = 0;
  bool undecorated_full_screen_ = false;
};

}  // namespace cv
