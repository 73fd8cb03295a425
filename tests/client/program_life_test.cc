// Start-up and shut-down in their order, over fake steps whose threads stand
// for the program's: the render thread, discovery, and a dispatcher whose
// running command waits for the main thread when the close comes.
#include "client/program_life.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/main_loop.h"

namespace cv {
namespace {

// A thread that runs until stopped; the objects it uses are its owner's.
class FakeThread {
 public:
  void Start(std::function<void(FakeThread&)> body) {
    thread_ = std::thread([this, body = std::move(body)] { body(*this); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void WaitForStop() {
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [this] { return stop_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

class FakeSteps : public ProgramSteps {
 public:
  void ReadSettings() override { Note("ReadSettings"); }
  void CreateMainWindow() override {
    Note("CreateMainWindow");
    window_alive = true;
  }
  void CreateVideoWindows() override { Note("CreateVideoWindows"); }
  void StartVideo() override {
    Note("StartVideo");
    render.Start([this](FakeThread& self) { UseWindowUntilStopped(self); });
  }
  void CreateClient() override {
    Note("CreateClient");
    discovery.Start([this](FakeThread& self) { UseWindowUntilStopped(self); });
    // The command running at the close asks the main thread for an answer
    // and waits for it, as the folder opener does; only then may it end.
    dispatcher.Start([this](FakeThread& self) {
      self.WaitForStop();
      std::promise<void> answered;
      g_idle_add(
          [](gpointer promise) {
            static_cast<std::promise<void>*>(promise)->set_value();
            return G_SOURCE_REMOVE;
          },
          &answered);
      if (answered.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        Note("the dispatcher's command was never answered");
      }
      if (!window_alive.load()) Note("the dispatcher outlived the window");
    });
  }
  void CreateBrowser() override { Note("CreateBrowser"); }
  void ShowMainWindow() override { Note("ShowMainWindow"); }

  void ClearVideoWindows() override { Note("ClearVideoWindows"); }
  void ForgetMainWindow() override { Note("ForgetMainWindow"); }
  void CloseLog() override { Note("CloseLog"); }
  void ReleaseWaiters() override { Note("ReleaseWaiters"); }
  void StopThreads() override {
    Note("StopThreads");
    dispatcher.Stop();
    Note("dispatcher joined");
    discovery.Stop();
    Note("discovery joined");
    render.Stop();
    Note("render joined");
  }
  void DestroyMainWindow() override {
    Note("DestroyMainWindow");
    window_alive = false;
  }
  void QuitMainLoop() override {
    Note("QuitMainLoop");
    quit = true;
  }

  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> hold(lock_);
    return notes_;
  }

  std::atomic<bool> quit{false};

 private:
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock_);
    notes_.push_back(what);
  }
  void UseWindowUntilStopped(FakeThread& self) {
    self.WaitForStop();
    if (!window_alive.load()) Note("a thread outlived the window");
  }

  std::mutex lock_;
  std::vector<std::string> notes_;  // guarded by lock_
  std::atomic<bool> window_alive{false};
  FakeThread render, discovery, dispatcher;
};

TEST(ProgramLife, StepsInOrderAndEveryThreadJoinedBeforeTheWindowGoes) {
  FakeSteps steps;
  StartUp(steps);
  {
    ProgramClose close(steps);
    close.Begin();
    close.Begin();  // a second close (the crash path's) changes nothing
    EXPECT_TRUE(close.begun());
    // The main loop goes on while the threads end; the deadline only ends a hang.
    EXPECT_TRUE(test::PumpUntil([&] { return steps.quit.load(); }, std::chrono::seconds(60)));
  }
  EXPECT_EQ(steps.Notes(), (std::vector<std::string>{
                               "ReadSettings", "CreateMainWindow", "CreateVideoWindows", "StartVideo", "CreateClient",
                               "CreateBrowser", "ShowMainWindow", "ClearVideoWindows", "ForgetMainWindow", "CloseLog",
                               "ReleaseWaiters", "StopThreads", "dispatcher joined", "discovery joined",
                               "render joined", "DestroyMainWindow", "QuitMainLoop"}));
}

}  // namespace
}  // namespace cv
