#pragma once

#include <atomic>
#include <chrono>

#include "base/clock.h"

namespace zarvel {

// The start of the test file in progress, for a reader on another thread (a
// probe's scrape): stored just before the first clock reading of a cycle and
// cleared just after the second, outside the timed interval, by plain atomic
// stores; no system call.
class FileInProgress {
public:
    void Start(Clock::time_point at) {
        ticks_.store(at.time_since_epoch().count(), std::memory_order_release);
    }
    void End() { ticks_.store(0, std::memory_order_release); }
    // How long the file now written has taken at `now`; 0 when none is.
    double SecondsAt(Clock::time_point now) const {
        const Clock::rep ticks = ticks_.load(std::memory_order_acquire);
        if (ticks == 0) return 0.0;
        return std::chrono::duration<double>(now - Clock::time_point(Clock::duration(ticks))).count();
    }

private:
    std::atomic<Clock::rep> ticks_{0};
};

}  // namespace zarvel
