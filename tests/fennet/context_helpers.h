// What the context tests share: the events a callback saw, and a release that fails the
// test instead of stalling it when it hangs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "fennet.h"

namespace fennet_test {

struct Events {
  std::vector<int> codes;
  std::vector<ArqConnInfo> infos;
  static int Record(int code, const ArqConnInfo* info, void* user) {
    auto* self = static_cast<Events*>(user);
    self->codes.push_back(code);
    self->infos.push_back(*info);
    return 0;
  }
};

// Releases on a helper thread.
inline ::testing::AssertionResult ReleasesPromptly(ArqContext* ctx) {
  auto done = std::async(std::launch::async, [ctx] { arq_release(ctx); });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return ::testing::AssertionFailure() << "arq_release did not return";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace fennet_test
