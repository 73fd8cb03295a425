// The loading box: the process-wide request state that the page's
// "LoadingBox" and "CloseLoadingBox" fill, and the dialog's own state machine
// (animation, text, timeout, close causes). The window itself is drawn by the
// GTK layer, which feeds this machine its timer ticks on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace cv {

// What the box reports through: the browser client's event sender and
// TLVideo's input pause.
class LoadingBoxClient {
 public:
  virtual ~LoadingBoxClient() = default;
  // Any thread; the text is copied.
  virtual void SendToPage(const std::string& event) = 0;
  virtual void SetInputPaused(int paused) = 0;
};

}  // namespace cv

class CLoadingBox {
 public:
  // Made on the first call, never freed.
  static CLoadingBox* GetInstance();

  // Set by every "LoadingBox" (dispatcher thread), read by an open box (main thread).
  void SetClient(cv::LoadingBoxClient* client) { m_client.store(client, std::memory_order_release); }
  cv::LoadingBoxClient* client() const { return m_client.load(std::memory_order_acquire); }

  // The "LoadingBox" command's request. seconds <= 0: no timeout.
  void SetRequest(std::string text, std::int32_t timeout, std::uint8_t user_close);

  // Asks the open box to close; lost when none is open.
  void RequestClose();
  void SetOpen(std::uint8_t open);
  // The pending close request, and the request fields reset with it.
  std::uint8_t TakeCloseRequest();
  void NotifyClosed(std::int32_t close_type);

  struct Request {
    std::string text;
    std::int32_t timeout;
    std::uint8_t user_close;
  };
  Request CurrentRequest();
  bool IsOpen();

 private:
  std::mutex m_mutex;
  std::uint8_t m_closeRequested = 0;          // guarded by m_mutex
  std::atomic<cv::LoadingBoxClient*> m_client{nullptr};
  std::string m_text;                         // guarded by m_mutex
  std::int32_t m_timeout = -1;                // guarded by m_mutex
  std::uint8_t m_userClose = 0;               // guarded by m_mutex
  std::uint8_t m_open = 0;                    // guarded by m_mutex
};

namespace cv {

enum LoadingCloseType : std::int32_t { kCloseByCancel = 0, kCloseByTimeout = 1, kCloseByRequest = 2 };

inline constexpr int kLoadingTickMs = 50;
inline constexpr int kLoadingFrameCount = 12;

// One open box. Main thread only.
class LoadingDialogModel {
 public:
  explicit LoadingDialogModel(CLoadingBox& state) : state_(state) {}

  struct Opened {
    bool cancel_enabled;
    // Milliseconds until the box closes by itself; none for a timeout of 0 or
    // less. Clamped so that it cannot overflow.
    std::optional<std::int64_t> timeout_ms;
  };
  // The box has opened: reports it and copies the request.
  Opened Open();

  struct Tick {
    std::wstring label;      // the text to show
    std::string frame_path;  // the frame file to draw
    bool close;              // a close request was taken: the box closes (type 2)
  };
  // Every kLoadingTickMs.
  Tick OnTick();
  // The timeout timer fired.
  void OnTimeout() { Close(kCloseByTimeout); }
  // A click on the label while cancel is enabled.
  void OnCancel() { Close(kCloseByCancel); }

  bool closed() const { return closed_; }
  int frame() const { return frame_; }

 private:
  void Close(std::int32_t type);

  CLoadingBox& state_;
  int frame_ = 0;
  std::string text_;
  bool closed_ = false;
};

}  // namespace cv
