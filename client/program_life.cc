#include "client/program_life.h"

#include <pthread.h>

namespace cv {

void StartUp(ProgramSteps& steps) {
  steps.ReadSettings();
  steps.CreateMainWindow();
  steps.CreateVideoWindows();
  // The render side needs the 64 video windows; the client then becomes the
  // device library's callback context.
  steps.StartVideo();
  steps.CreateClient();
  steps.CreateBrowser();
  steps.ShowMainWindow();
}

ProgramClose::~ProgramClose() {
  if (stopper_.joinable()) stopper_.join();
}

void ProgramClose::Begin() {
  if (begun_) return;
  begun_ = true;
  steps_.ClearVideoWindows();
  steps_.ForgetMainWindow();
  steps_.CloseLog();
  steps_.ReleaseWaiters();
  // The joins wait for threads that may still wait for the main thread: not
  // here, so that the main loop goes on answering them.
  stopper_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "close");
    steps_.StopThreads();
    g_idle_add(Finish, this);
  });
}

gboolean ProgramClose::Finish(gpointer self) {
  auto* close = static_cast<ProgramClose*>(self);
  close->stopper_.join();  // it has nothing left to do but return
  close->steps_.DestroyMainWindow();
  close->steps_.QuitMainLoop();
  return G_SOURCE_REMOVE;
}

}  // namespace cv
