// The clock that putting music online reads for the times it stores (queue rows, links, automatic
// folders): the system clock, replaceable by tests.
#pragma once
#include <cstdint>
#include <functional>

namespace sonvella {

// Whole seconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier. Any thread.
std::int64_t online_now_seconds();

// Replaces the clock (none: the system clock again). For tests; any thread.
void set_online_clock(std::function<std::int64_t()> clock);

}  // namespace sonvella
