#include "video/tl_video.h"

#include <GL/glew.h>
#include <SDL.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/debug_log.h"
#include "device/device_client.h"
#include "device/sdk_callbacks.h"
#include "video/render_rules.h"
#include "video/tolmar_video_ctrl.h"
#include "video/x11_global_input.h"

// Last: it brings in Xlib, whose macros (Bool, Status, None) break other headers.
#include <SDL_syswm.h>

namespace cv {

std::mutex g_sizeLock;
// Stays 0 until the pointer is first found on the render window; the render loop then stores that
// window's X11 id.
std::atomic<unsigned long> g_renderWnd{0};
SdkInitBlock g_sdkInitBlock;

namespace {

// Set once at the top of ThreadProc; lets ResizeWindow tell whether it may touch the SDL window
// directly.
thread_local bool t_render_thread = false;

void DoNothing() {}

bool ValidIndex(int index) { return index >= 0 && index < kKevoWindowCount; }

// The log prints handles with %x, which takes an unsigned int, so the upper half of a 64-bit
// pointer is dropped.
unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

PageEventSink* ProcessPage() {
  DeviceClient* client = ProcessDeviceClient();
  return client != nullptr ? &client->page() : nullptr;
}

// Falls back to the first monitor when none is marked primary, and leaves both outputs unchanged
// if there is no monitor. GDK reports scaled units: 1920 at factor 2 means 3840 device pixels.
void PrimaryMonitorSize(std::int32_t* width, std::int32_t* height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int factor = gdk_monitor_get_scale_factor(monitor);
  *width = area.width * factor;
  *height = area.height * factor;
}

}  // namespace

TLVideo::TLVideo(TLVideoOwner* owner, std::int32_t client_width, std::int32_t client_height, Options options)
    : options_(std::move(options)),
      table_(options_.table != nullptr ? options_.table : &g_sdkCallbackTable),
      mWidth(client_width - video::kPageRightBand),
      mHeight(client_height - video::kPageBottomBand),
      mOwner(owner),
      screen_width_(options_.screen_width),
      screen_height_(options_.screen_height) {
  if (screen_width_ <= 0 || screen_height_ <= 0) PrimaryMonitorSize(&screen_width_, &screen_height_);

  std::memset(&g_sdkInitBlock, 0, sizeof g_sdkInitBlock);
  g_sdkInitBlock.hook1 = DoNothing;
  g_sdkInitBlock.hook2 = DoNothing;

  // The client may already have stored itself as the context; it stays.
  void* const context = std::atomic_ref<void*>(table_->context).load(std::memory_order_acquire);
  // Clears the whole table, so the context read above has to be put back and the callbacks and
  // window handles filled in before the SDK gets the table.
  std::memset(static_cast<void*>(table_), 0, sizeof *table_);
  std::atomic_ref<void*>(table_->context).store(context, std::memory_order_release);
  InstallSdkCallbacks(*table_);
  for (int i = 0; i < kKevoWindowCount; ++i) table_->windows[i] = owner != nullptr ? owner->GetVideoWnd(i) : 0;

  mConnMgr = options_.sdk.CreateConnectorManager(0, table_);
  if (mConnMgr.load() != 0)
    DebugLog("## 创建网络句柄成功 \n");
  else
    DebugLog("## 创建网络句柄失败\n");

  // Started last, because the loop reads the connector handle and the SDK blocks set up above.
  mThread = std::thread([this] { ThreadProc(this); });
}

TLVideo::~TLVideo() { Stop(); }

void TLVideo::Stop() {
  stop_.store(true);
  // The joinable test makes a second call harmless, such as the destructor after an explicit Stop.
  // It must not run on the render thread, which cannot join itself.
  if (mThread.joinable()) mThread.join();
}

void* TLVideo::ThreadProc(void* self) {
  t_render_thread = true;
  static_cast<TLVideo*>(self)->RenderLoop();
  return nullptr;
}

bool TLVideo::CreateRenderWindow() {
  DebugLog("## SDL_CreateWindow \n");
  // SDL reads these attributes when it creates the window and the context, so they have to be set
  // first.
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  std::int32_t w, h;
  {
    std::lock_guard hold(g_sizeLock);
    w = mWidth;
    h = mHeight;
  }
  // SDL and X11 take no size below 1.
  mWindow = SDL_CreateWindow(kRenderWindowTitle, 0, 0, std::max(1, w), std::max(1, h),
                             SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE);
  DebugLog("## SDL_CreateWindow:%x \n", Low32(mWindow));
  if (mWindow != nullptr) {
    mGLContext = SDL_GL_CreateContext(mWindow);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // SDL fills the structure only if its version field is set beforehand. On failure
    // `render_xid_` keeps its value and the loop's pointer test is skipped while that is 0.
    if (SDL_GetWindowWMInfo(mWindow, &info) && info.subsystem == SDL_SYSWM_X11)
      render_xid_.store(static_cast<unsigned long>(info.info.x11.window));
  }
  SDL_GL_SetSwapInterval(1);
  DebugLog("## SDL_CreateWindow end \n");
  mGLReady.store(1);
  glewInit();
  return mWindow != nullptr;
}

void TLVideo::RenderLoop() {
  if (mConnMgr.load() == 0) return;
  // The program handles its own signals. The device library is handed X11
  // windows, so X11 it is, also over a driver that the environment names.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) != 0) {
    DebugLog("Error: %s\n", SDL_GetError());
    return;
  }
  CreateRenderWindow();

  std::int32_t w, h;
  {
    std::lock_guard hold(g_sizeLock);
    w = mWidth;
    h = mHeight;
  }
  DebugLog("## KEVO_V2_Init \n");
  mGL.store(options_.sdk.Init(w, h, 0, 0, mConnMgr.load(), &g_sdkInitBlock));
  DebugLog("## KEVO_V2_Init end mGL:%x \n", mGL.load());

  ResizeWindow(w + video::kPageRightBand, h + video::kPageBottomBand, false);
  options_.sdk.RequestDraw(mGL.load(), 0);
  DebugLog("## SDL_PollEvent \n");

  video::X11GlobalInput input;
  video::KeyPresses ctrl_f8, escape;
  bool quit = false;
  while (!quit && !stop_.load()) {
    {
      std::unique_lock hold(move_lock_);
      if (move_pending_) {
        move_pending_ = false;
        const Move move = move_;
        hold.unlock();
        ApplyMove(move);
      }
    }

    bool activated = false;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      const unsigned long render_window = render_xid_.load();
      if (render_window != 0 && input.PointerIsOn(render_window)) {
        unsigned long none = 0;
        g_renderWnd.compare_exchange_strong(none, render_window);
        if (!activated) {
          SDL_RaiseWindow(mWindow);
          activated = true;
        }
      } else {
        activated = false;
      }
      if (event.type == SDL_QUIT) quit = true;
      if (InputPaused()) continue;
      if (event.type == SDL_MOUSEMOTION) {
        mMouseX = event.motion.x;
        mMouseY = event.motion.y;
      } else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) {
        mMouseX = event.button.x;
        mMouseY = event.button.y;
      }
    }

    const int pause = video::RenderPause(options_.sdk.MessageHandle(mGL.load()));

    const video::X11GlobalInput::Keys keys = input.KeysDown();
    if (ctrl_f8.Pressed(keys.ctrl_f8)) {
      DebugLog("@@ VK_F8 && VK_CONTROL\n");
      if (mOwner != nullptr && mOwner->MainWindowExists()) mOwner->PostFullScreenByKey();
    }
    if (escape.Pressed(keys.escape)) {
      DebugLog("@@ VK_ESCAPE\n");
      if (mOwner != nullptr && mOwner->MainWindowExists()) mOwner->SetFullScreen(false);
    }
    if (options_.after_pass) options_.after_pass();
    if (pause > 0) {
      if (options_.sleep)
        options_.sleep(pause);
      else
        SDL_Delay(static_cast<Uint32>(pause));
    }
  }
  DestroyRenderWindow();
}

void TLVideo::DestroyRenderWindow() {
  // The context goes before the window it was made for, and both before SDL_Quit shuts the library
  // down.
  if (mGLContext != nullptr) SDL_GL_DeleteContext(mGLContext);
  if (mWindow != nullptr) SDL_DestroyWindow(mWindow);
  mGLContext = nullptr;
  mWindow = nullptr;
  SDL_Quit();
}

void TLVideo::ResizeWindow(std::int32_t width, std::int32_t height, bool full_screen) {
  DebugLog("@@ TLVideo::ResizeWindow \n");
  if (mGL.load() == 0) return;
  video::RenderArea area;
  {
    std::lock_guard hold(g_sizeLock);
    // Computed under the lock because SetPageWidth can change the scale from elsewhere. The lock
    // is released before `move_lock_` is taken, so the two are never held together here.
    area = video::ComputeRenderArea(width, height, full_screen, mScale, screen_width_, screen_height_);
    mWidth = area.width;
    mHeight = area.height;
  }
  DebugLog("@@ TLVideo::ResizeWindow mGL:true \n");
  const Move move{area.width, area.height};
  if (t_render_thread) {
    ApplyMove(move);
    return;
  }
  // The render window belongs to the render thread; it moves it on its next pass.
  std::lock_guard hold(move_lock_);
  move_ = move;
  move_pending_ = true;
}

void TLVideo::ApplyMove(Move move) {
  if (mWindow == nullptr) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(mWindow, &info)) return;
  // mParentWnd is never set: the window stays top-level.
  SDL_SetWindowPosition(mWindow, -7, -5);
  // The window is asked to be 6 pixels taller than the area, 636 for a height of 630. The minimum
  // of 1 covers areas that came out zero or negative.
  SDL_SetWindowSize(mWindow, std::max(1, move.width), std::max(1, move.height + 6));
  DebugLog("@@ TLVideo::ResizeWindow %d %d \n", move.width, move.height);
}

void TLVideo::SetInputPaused(std::uint8_t paused) {
  std::lock_guard hold(mMutex);
  mInputPaused = paused;
}

bool TLVideo::InputPaused() {
  std::lock_guard hold(mMutex);
  return mInputPaused != 0;
}

// Would show mParentWnd maximised; nothing sets it.
void TLVideo::ShowLoginEnd() {}

void TLVideo::SetPageWidth(double page_width, double) {
  // Written as a negation so that NaN is refused along with small widths. A 1920 pixel screen and
  // a page width of 1280 give a scale of 1.5, which the next ResizeWindow applies.
  if (!(page_width > 10.0)) return;
  std::lock_guard hold(g_sizeLock);
  mScale = static_cast<double>(screen_width_) / page_width;
}

void TLVideo::ShowRenderWindows() {
  if (mOwner != nullptr) mOwner->SetVideoVisible(1);
}

void TLVideo::HideRenderWindows() {
  if (mOwner != nullptr) mOwner->SetVideoVisible(0);
}

void TLVideo::RequestSplit(std::int32_t split) {
  if (mOwner != nullptr) mOwner->PostSplitByWeb(split);
}

// The selection is stored and sent to the page before the click callbacks run, so they already see
// the new window as selected.
void TLVideo::SoftDoubleClick(std::int32_t window_index) {
  if (!ValidIndex(window_index)) return;
  SelectWin(window_index);
  if (CTolmarVideoCtrl* ctrl = Ctrl(window_index)) ctrl->FireClickCallbacks();
}

// The page learns of the selection even without an owner; the event and the switch to maximised
// need one.
void TLVideo::SetVideoWinMax(std::int32_t window_index) {
  if (!ValidIndex(window_index)) return;
  SelectWin(window_index);
  if (mOwner == nullptr) return;
  mOwner->OnVideoCtrlEvent(window_index, 0);
  mOwner->EnterMaxMode(window_index);
}

void TLVideo::SelectWin(std::int32_t window_index) {
  if (!ValidIndex(window_index)) return;
  mSelectedWin.store(window_index);
  char text[100] = {};
  // For window 3 the page receives {"cmd":"OnSelectWin","index":3}, which fits well within the
  // buffer.
  std::snprintf(text, sizeof text, "{\"cmd\":\"OnSelectWin\",\"index\":%d}", window_index);
  PageEventSink* page = options_.page ? options_.page() : ProcessPage();
  if (page != nullptr) page->SendToPage(text);
}

// Null for a bad index or a missing owner, so callers need one test for both cases.
CTolmarVideoCtrl* TLVideo::Ctrl(int index) {
  return ValidIndex(index) && mOwner != nullptr ? mOwner->GetVideoCtrl(index) : nullptr;
}

int TLVideo::DisplayVideo(const std::uint8_t* picture, int width, int height, int flag, int window_index) {
  CTolmarVideoCtrl* ctrl = Ctrl(window_index);
  // With no control for the index the picture is dropped and the caller gets 1.
  if (ctrl == nullptr) return 1;
  return ctrl->DisplayVideo(picture, width, height, flag);
}

void TLVideo::ShowLoading(int window_index) {
  if (CTolmarVideoCtrl* ctrl = Ctrl(window_index)) ctrl->ShowLoading();
}

void TLVideo::CloseVideo(int window_index) {
  if (!ValidIndex(window_index)) return;
  DebugLog("TLVideo::CloseVideo:%d \n", window_index);
  if (CTolmarVideoCtrl* ctrl = Ctrl(window_index)) ctrl->ClearVideo();
}

// Width and height are locked separately, so a resize between the two calls can give a pair from
// different sizes.
std::int32_t TLVideo::width() {
  std::lock_guard hold(g_sizeLock);
  return mWidth;
}

std::int32_t TLVideo::height() {
  std::lock_guard hold(g_sizeLock);
  return mHeight;
}

double TLVideo::scale() {
  std::lock_guard hold(g_sizeLock);
  return mScale;
}

}  // namespace cv
