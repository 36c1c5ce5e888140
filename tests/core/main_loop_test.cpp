#include <gtest/gtest.h>

#include <thread>

#include "platform/main_loop.h"

namespace sonvella {
namespace {

// sonvella-cli's commands may all answer before its loop runs; the quit they send must not be lost.
TEST(MainLoop, AQuitSentBeforeTheLoopRunsEndsIt) {
  std::thread other([] { platform::MainLoop::quit(7); });
  other.join();
  EXPECT_EQ(platform::MainLoop::run(), 7);

  // And the next run waits for its own quit.
  std::thread later([] { platform::MainLoop::post([] { platform::MainLoop::quit(3); }); });
  EXPECT_EQ(platform::MainLoop::run(), 3);
  later.join();
}

}  // namespace
}  // namespace sonvella
