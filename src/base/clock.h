#pragma once

#include <chrono>

#include "base/decimal_text.h"

namespace zarvel {

// Monotonic and of nanosecond resolution: a run across midnight or a change of
// the system time does not disturb the samples.
using Clock = std::chrono::steady_clock;

// t1 - t0 taken exactly in clock ticks, then converted to seconds.
Sample ElapsedSeconds(Clock::time_point t0, Clock::time_point t1);

}  // namespace zarvel
