// The stop that long work on a thread heeds: a transfer over the network, a long read of a library
// file (a hash, a cover, a copy, a fingerprint). Whoever runs a thread that must end soon after a
// stop (a request thread of the origin, the online worker, the program's long-running threads)
// gives it a flag; the work checks the flag at each piece, so a stop never waits for a whole file.
#pragma once
#include <atomic>
#include <memory>

namespace sonvella {

// While one lives on a thread, that thread's stop is `stopped`. Nests; made and dropped on one
// thread.
class StopOnThread {
 public:
  explicit StopOnThread(std::shared_ptr<const std::atomic<bool>> stopped);
  ~StopOnThread();
  StopOnThread(const StopOnThread&) = delete;
  StopOnThread& operator=(const StopOnThread&) = delete;

 private:
  std::shared_ptr<const std::atomic<bool>> previous_;
};

// The flag of this thread's innermost StopOnThread; null when it has none.
std::shared_ptr<const std::atomic<bool>> stop_of_this_thread();

// True once this thread's stop is asked. Cheap enough for every piece of a read.
bool stop_asked_on_this_thread();

// The sentence of a long read that a stop ended.
inline constexpr const char* read_stopped_text = "Sonvella is closing.";

}  // namespace sonvella
