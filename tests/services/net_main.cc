// Discovery tests run only inside a network namespace of their own.
#include <gtest/gtest.h>

#include "tests/services/netns.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) cv::test::EnterOwnNetworkNamespace();
  return RUN_ALL_TESTS();
}
