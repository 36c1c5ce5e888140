/*
 * Runs queued jobs on a fixed number of threads that share one queue under mutex_. spawn adds at
 * the back and wakes one worker, which takes from the front and runs the job without the lock, so
 * jobs may spawn others.
 */
#include "apps/desktop/core/task_pool.h"

#include <cstdio>
#include <exception>

namespace sonvella {

TaskPool::TaskPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run_worker(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskPool::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TaskPool::run_worker() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The wait ends with an empty queue only when stopping; while jobs remain, workers keep
      // taking them even after stopping_ is set.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A job that throws must not take the worker (and the process) with it.
    try {
      job();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "A background task failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "A background task failed.\n");
    }
  }
}

}  // namespace sonvella
