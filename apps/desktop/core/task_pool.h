// The task runtime of the command bridge: a fixed set of worker threads running queued jobs.
// Task commands and background jobs run here, off the main loop thread.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sonvella {

// Thread-safe. The queue is unbounded because task commands are few and short-lived; blocking work
// inside a job is allowed (the pool is sized for it). The destructor runs the queued jobs and joins.
class TaskPool {
 public:
  explicit TaskPool(std::size_t threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> job);

 private:
  void run_worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace sonvella
