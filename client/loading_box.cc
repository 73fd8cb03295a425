/*
 * Passes loading-box requests from the page's commands to the dialog, and the dialog's events back
 * to the page. CLoadingBox keeps the request behind a mutex; LoadingDialogModel copies it on
 * opening and then polls for a close request at each tick.
 */
#include "client/loading_box.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/text_encoding.h"

CLoadingBox* CLoadingBox::GetInstance() {
  static CLoadingBox* instance = new CLoadingBox();
  return instance;
}

void CLoadingBox::SetRequest(std::string text, std::int32_t timeout, std::uint8_t user_close) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_text = std::move(text);
  m_timeout = timeout;
  m_userClose = user_close;
}

void CLoadingBox::RequestClose() {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Copying the open flag means a request made with no box open leaves nothing behind to close the
  // next one.
  m_closeRequested = m_open;
}

void CLoadingBox::SetOpen(std::uint8_t open) {
  // Sent before the lock is taken, so the client never runs under the mutex here.
  if (cv::LoadingBoxClient* reporter = client(); open == 1 && reporter != nullptr)
    reporter->SendToPage("{\"cmd\":\"OnLoadingBox\",\"result\":\"success\"}");
  std::lock_guard<std::mutex> guard(m_mutex);
  m_open = open;
}

std::uint8_t CLoadingBox::TakeCloseRequest() {
  std::lock_guard<std::mutex> guard(m_mutex);
  const std::uint8_t requested = m_closeRequested;
  // The fields are cleared at each call, close pending or not; the open dialog relies on what Open
  // copied.
  m_text.clear();
  m_timeout = -1;
  m_userClose = 0;
  m_closeRequested = 0;
  return requested;
}

void CLoadingBox::NotifyClosed(std::int32_t close_type) {
  SetOpen(0);
  char event[512] = {};
  std::snprintf(event, sizeof event, "{\"cmd\":\"OnCloseLoadingBox\",\"result\":\"success\",\"type\":%d}", close_type);
  if (cv::LoadingBoxClient* reporter = client()) {
    reporter->SendToPage(event);
    reporter->SetInputPaused(0);
  }
}

CLoadingBox::Request CLoadingBox::CurrentRequest() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return {m_text, m_timeout, m_userClose};
}

bool CLoadingBox::IsOpen() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return m_open != 0;
}

namespace cv {

LoadingDialogModel::Opened LoadingDialogModel::Open() {
  // Marked open before anything else, so that a close request arriving from now on is kept.
  state_.SetOpen(1);
  const CLoadingBox::Request request = state_.CurrentRequest();
  text_ = request.text;
  Opened opened{request.user_close == 1, std::nullopt};
  // Seconds times 1000 in 64 bits, kept within what a timer takes.
  if (request.timeout > 0) {
    // 3,000,000 seconds would be 3,000,000,000 ms and is cut to 2,147,483,647.
    opened.timeout_ms = std::min<std::int64_t>(request.timeout * 1000LL, std::numeric_limits<std::int32_t>::max());
  }
  return opened;
}

LoadingDialogModel::Tick LoadingDialogModel::OnTick() {
  Tick tick;
  tick.label = Utf8ToCString(text_);
  char path[64];
  // Frame 0 draws timg1, frame 11 timg12, and frame 12 starts again at timg1.
  std::snprintf(path, sizeof path, "res/timg%d.bmp", frame_ % kLoadingFrameCount + 1);
  tick.frame_path = path;
  ++frame_;
  tick.close = state_.TakeCloseRequest() == 1;
  if (tick.close) Close(kCloseByRequest);
  return tick;
}

void LoadingDialogModel::Close(std::int32_t type) {
  // The first cause wins; later ones are not reported.
  if (closed_) return;
  closed_ = true;
  state_.NotifyClosed(type);
}

}  // namespace cv
