#pragma once

#include <chrono>
#include <string>

#include "base/decimal_text.h"

namespace zarvel {

// Monotonic and of nanosecond resolution: a run across midnight or a change of
// the system time does not disturb the samples.
using Clock = std::chrono::steady_clock;

// t1 - t0 taken exactly in clock ticks, then converted to seconds.
Sample ElapsedSeconds(Clock::time_point t0, Clock::time_point t1);

// The local time of day to the millisecond, rounded down: "14:03:12.345".
std::string TimeOfDayText(std::chrono::system_clock::time_point when);

}  // namespace zarvel
