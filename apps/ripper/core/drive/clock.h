// A monotonic clock that the ripper's timing reads through, so tests can run reads in virtual time.
#pragma once

#include <chrono>

namespace sonvella::ripper {

class Clock {
 public:
  virtual ~Clock() = default;
  // Time since an arbitrary fixed point; never goes back. Thread safety is the implementation's.
  virtual std::chrono::nanoseconds now() const = 0;
};

// The real monotonic clock. Safe from any thread.
class SteadyClock final : public Clock {
 public:
  std::chrono::nanoseconds now() const override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
};

// A clock that moves only when told to. Not thread safe.
class VirtualClock final : public Clock {
 public:
  std::chrono::nanoseconds now() const override { return now_; }
  void advance(std::chrono::nanoseconds by) { now_ += by; }

 private:
  std::chrono::nanoseconds now_{0};
};

// The process-wide real clock.
inline const Clock& steady_clock() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace sonvella::ripper
