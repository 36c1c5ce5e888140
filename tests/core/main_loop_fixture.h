// Runs the program's main loop on a thread of its own for the length of a test.
#pragma once
#include <thread>

namespace sonvella::testing {

class MainLoopThread {
 public:
  MainLoopThread();
  ~MainLoopThread();

 private:
  std::thread thread_;
};

}  // namespace sonvella::testing
