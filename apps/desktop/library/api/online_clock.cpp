/*
 * Keeps one replaceable clock function behind a mutex; reading falls back to the system clock
 * while none is set.
 */
#include "apps/desktop/library/api/online_clock.h"

#include <algorithm>
#include <mutex>

#include "apps/desktop/library/scan/track_rows.h"

namespace sonvella {
namespace {

struct ClockSlot {
  std::mutex mutex;
  std::function<std::int64_t()> clock;
};
ClockSlot& clock_slot() {
  static ClockSlot slot;
  return slot;
}

}  // namespace

std::int64_t online_now_seconds() {
  std::function<std::int64_t()> clock;
  {
    auto& slot = clock_slot();
    std::lock_guard lock(slot.mutex);
    // Copied under the lock and called after it is released, so a clock that itself calls
    // `set_online_clock` can't deadlock, and a replacement made meanwhile can't destroy the
    // function being run.
    clock = slot.clock;
  }
  // A set clock reading -5 gives 0.
  return clock ? std::max<std::int64_t>(clock(), 0) : unix_now_seconds();
}

void set_online_clock(std::function<std::int64_t()> clock) {
  auto& slot = clock_slot();
  std::lock_guard lock(slot.mutex);
  slot.clock = std::move(clock);
}

}  // namespace sonvella
