// A main window for TLVideo tests: 64 video windows (without widgets unless
// asked), their ids 0x1000 + index, and every request as a call text.
// Any thread.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "video/tl_video_owner.h"
#include "video/tolmar_video_ctrl.h"

namespace cv {

// Plays two parts: the owner interface that TLVideo calls and, through host_, the host the
// controls report to. The controls keep the address of host_, so the object must stay where it was
// built, and host_ is declared before ctrls_ to outlive them.
class FakeTLVideoOwner : public TLVideoOwner {
 public:
  // `post` is the controls' redraw queue; null keeps the requests unrun.
  explicit FakeTLVideoOwner(CTolmarVideoCtrl::PostToMain post = nullptr) {
    // The callbacks capture nothing and find their way back through the host they are handed.
    host_.onClick = [](int index, VideoCtrlHost* host) { Of(host)->Record("click " + std::to_string(index)); };
    host_.onDblClick = [](int index, VideoCtrlHost* host) { Of(host)->Record("dblclick " + std::to_string(index)); };
    // The slot is typed for the real dialog but carries this object. Only Of() may cast it back;
    // it must never be used as a CcmsDlg.
    host_.owner = reinterpret_cast<CcmsDlg*>(this);
    if (!post) post = [](std::function<void()>) {};
    for (int i = 0; i < 64; ++i) ctrls_[i] = std::make_unique<CTolmarVideoCtrl>(i, &host_, post);
  }

  unsigned long GetVideoWnd(int index) override {
    if (index < 0 || index >= 64) return 0;
    const unsigned long id = ctrls_[index]->NativeWindowId();
    // A control with a real widget gives its X window id. Without one the id is made up, so index
    // 2 gives 0x1002.
    return id != 0 ? id : 0x1000u + static_cast<unsigned>(index);
  }
  CTolmarVideoCtrl* GetVideoCtrl(int index) override {
    return index >= 0 && index < 64 ? ctrls_[index].get() : nullptr;
  }
  bool MainWindowExists() override { return exists.load(); }
  void SetVideoVisible(int shown) override { Record("SetVideoVisible " + std::to_string(shown)); }
  void OnVideoCtrlEvent(int index, int kind) override {
    Record("OnVideoCtrlEvent " + std::to_string(index) + " " + std::to_string(kind));
  }
  void EnterMaxMode(int index) override { Record("EnterMaxMode " + std::to_string(index)); }
  void SetFullScreen(bool on) override { Record(std::string("SetFullScreen ") + (on ? "1" : "0")); }
  void PostSplitByWeb(int split) override { Record("PostSplitByWeb " + std::to_string(split)); }
  void PostFullScreenByKey() override { Record("PostFullScreenByKey"); }

  CTolmarVideoCtrl& ctrl(int index) { return *ctrls_[index]; }
  VideoCtrlHost& host() { return host_; }
  std::vector<std::string> Calls() {
    // Returns a copy, so a test can search it while another thread goes on recording.
    std::lock_guard hold(lock_);
    return calls_;
  }
  void Record(std::string call) {
    std::lock_guard hold(lock_);
    calls_.push_back(std::move(call));
  }

  // Atomic, because a test clears it while the render loop is running.
  std::atomic<bool> exists{true};

 private:
  static FakeTLVideoOwner* Of(VideoCtrlHost* host) { return reinterpret_cast<FakeTLVideoOwner*>(host->owner); }

  VideoCtrlHost host_;
  std::array<std::unique_ptr<CTolmarVideoCtrl>, 64> ctrls_;
  std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace cv
