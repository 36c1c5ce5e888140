/*
 * Keeps one flag pointer per thread; each StopOnThread swaps its own in and puts the previous one
 * back when it ends, so nested ones must end in reverse order.
 */
#include "common/thread_stop.h"

#include <utility>

namespace sonvella {
namespace {
thread_local std::shared_ptr<const std::atomic<bool>> thread_stop;
}  // namespace

StopOnThread::StopOnThread(std::shared_ptr<const std::atomic<bool>> stopped)
    : previous_(std::exchange(thread_stop, std::move(stopped))) {}

StopOnThread::~StopOnThread() { thread_stop = std::move(previous_); }

std::shared_ptr<const std::atomic<bool>> stop_of_this_thread() { return thread_stop; }

bool stop_asked_on_this_thread() {
  const auto* stop = thread_stop.get();
  // A thread without a flag counts as not stopped.
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

}  // namespace sonvella
