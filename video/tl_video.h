// Binds the device library to the display: fills its callback table and init
// block, creates its connector manager, runs the render thread (a hidden SDL2
// OpenGL window in which the library renders, paced by its message
// handling, and the global keys Ctrl+F8 and Esc), hands decoded pictures to
// the 64 video windows, keeps the selected window and carries the page's
// window commands to the main window.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "bridge/page_event_sink.h"
#include "device/device_video.h"
#include "sdk/include/kevo_v2.h"
#include "video/tl_video_owner.h"

struct SDL_Window;

namespace cv {

// Guards TLVideo's render-area size and page scale.
extern std::mutex g_sizeLock;
// The X11 id of the render window once the pointer was seen on it; 0 before.
// Written once, on the render thread.
extern std::atomic<unsigned long> g_renderWnd;
// Handed to the device library's KEVO_V2_Init; lives for the whole process.
extern SdkInitBlock g_sdkInitBlock;

// The device library's calls of the render thread; tests replace them.
struct TLVideoRenderSdk {
  KevoHandle (*CreateConnectorManager)(int, SdkCallbackTable*) = KEVO_V2_CreateConnectorManager;
  KevoHandle (*Init)(int, int, int, int, KevoHandle, SdkInitBlock*) = KEVO_V2_Init;
  int (*RequestDraw)(KevoHandle, int) = KEVO_V2_RequestDraw;
  int (*MessageHandle)(KevoHandle) = KEVO_V2_MessageHandle;
};

struct TLVideoOptions {
  TLVideoRenderSdk sdk;
  SdkCallbackTable* table = nullptr;  // null: the process's table
  // The screen in pixels; 0 x 0: the primary monitor, read from GDK.
  std::int32_t screen_width = 0;
  std::int32_t screen_height = 0;
  // Where "OnSelectWin" goes, asked at each event; the event is dropped while
  // it gives null. Start-up passes the browser client (g_client); unset, the
  // page of the process's device client (SetProcessDeviceClient).
  std::function<PageEventSink*()> page;
  // Render thread: the pause of a pass (default SDL_Delay), and a look at
  // the loop after each pass (tests).
  std::function<void(int milliseconds)> sleep;
  std::function<void()> after_pass;
};

class TLVideo : public DeviceVideo {
 public:
  using Options = TLVideoOptions;
  static constexpr const char* kRenderWindowTitle = "VaskCloud 2.0";

  // Main thread, once, after the 64 video windows exist: fills the table
  // (keeping its context), creates the connector manager and starts the
  // render thread. Client width and height are the main window's.
  TLVideo(TLVideoOwner* owner, std::int32_t client_width, std::int32_t client_height, Options options = {});
  // Stops and joins the render thread.
  ~TLVideo() override;
  TLVideo(const TLVideo&) = delete;
  TLVideo& operator=(const TLVideo&) = delete;

  // Main thread at shut-down: ends the render loop after its current pass and
  // waits for it. Idempotent.
  void Stop();

  // DeviceVideo.
  KevoHandle ConnMgr() const override { return mConnMgr.load(); }
  int GetSelectedWin() const override { return mSelectedWin.load(); }
  void ShowLoading(int window_index) override;
  void CloseVideo(int window_index) override;
  int DisplayVideo(const std::uint8_t* picture, int width, int height, int flag, int window_index) override;

  // Dispatcher thread and the loading box.
  void SetInputPaused(std::uint8_t paused);
  bool InputPaused();
  void ShowLoginEnd();
  void SetPageWidth(double page_width, double page_height);
  // Main thread (sizing, full screen) or the render thread.
  void ResizeWindow(std::int32_t width, std::int32_t height, bool full_screen);
  void ShowRenderWindows();
  void HideRenderWindows();
  void RequestSplit(std::int32_t split);
  void SoftDoubleClick(std::int32_t window_index);
  void SetVideoWinMax(std::int32_t window_index);
  // Any thread: selects window 0..63 and tells the page.
  void SelectWin(std::int32_t window_index);

  // For tests and the log.
  KevoHandle gl() const { return mGL.load(); }
  bool gl_ready() const { return mGLReady.load() != 0; }
  unsigned long render_window_id() const { return render_xid_.load(); }
  std::int32_t width();
  std::int32_t height();
  double scale();
  std::int32_t mouse_x() const { return mMouseX.load(); }
  std::int32_t mouse_y() const { return mMouseY.load(); }

 private:
  struct Move {
    std::int32_t width;
    std::int32_t height;
  };

  static void* ThreadProc(void* self);
  void RenderLoop();
  bool CreateRenderWindow();
  void ApplyMove(Move move);
  void DestroyRenderWindow();
  CTolmarVideoCtrl* Ctrl(int index);

  const Options options_;
  SdkCallbackTable* const table_;
  std::atomic<KevoHandle> mConnMgr{0};
  std::atomic<KevoHandle> mGL{0};
  SDL_Window* mWindow = nullptr;  // render thread only
  void* mGLContext = nullptr;     // render thread only
  std::int32_t mWidth = 0;   // guarded by g_sizeLock
  std::int32_t mHeight = 0;  // guarded by g_sizeLock
  std::thread mThread;
  std::atomic<std::int32_t> mMouseX{0}, mMouseY{0};
  std::atomic<std::uint8_t> mGLReady{0};
  std::mutex mMutex;
  std::uint8_t mInputPaused = 0;  // guarded by mMutex
  double mScale = 1.0;            // guarded by g_sizeLock
  TLVideoOwner* const mOwner;
  std::atomic<std::int32_t> mSelectedWin{0};

  std::int32_t screen_width_ = 0;
  std::int32_t screen_height_ = 0;
  std::atomic<unsigned long> render_xid_{0};
  std::atomic<bool> stop_{false};
  std::mutex move_lock_;
  bool move_pending_ = false;  // guarded by move_lock_
  Move move_{};                // guarded by move_lock_
};

}  // namespace cv
