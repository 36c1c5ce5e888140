/*
 * Starts the main loop on its own thread, returning once a posted task has run there; destruction
 * quits the loop, then joins the thread.
 */
#include "tests/core/main_loop_fixture.h"

#include <future>

#include "platform/main_loop.h"

namespace sonvella::testing {

MainLoopThread::MainLoopThread() {
  std::promise<void> started;
  auto ready = started.get_future();
  thread_ = std::thread([&started] {
    platform::MainLoop::post([&started] { started.set_value(); });
    platform::MainLoop::run();
  });
  ready.wait();
}

MainLoopThread::~MainLoopThread() {
  platform::MainLoop::quit(0);
  thread_.join();
}

}  // namespace sonvella::testing
