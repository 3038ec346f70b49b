#include "engine/kernel_stacks/sleep_attribution.h"

#include <algorithm>
#include <chrono>

namespace zarvel {

std::uint64_t MonotonicNanoseconds(Clock::time_point time) {
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0;
}

SampleInterval IntervalOf(long long sample, Clock::time_point t0, Clock::time_point t1) {
    return {sample, {MonotonicNanoseconds(t0), MonotonicNanoseconds(t1)}};
}

std::vector<SleepShare> AttributeSleeps(std::span<const MonotonicSpan> sleeps,
                                        std::span<const SampleInterval> intervals) {
    std::vector<SleepShare> shares;
    shares.reserve(sleeps.size());
    for (const MonotonicSpan& sleep : sleeps) {
        SleepShare share{std::nullopt, sleep.Seconds()};
        std::uint64_t best = 0;
        // The first interval that ends at or after the sleep's start; those
        // before it cannot hold any of it.
        auto at = std::lower_bound(
            intervals.begin(), intervals.end(), sleep.start,
            [](const SampleInterval& interval, std::uint64_t start) { return interval.span.end < start; });
        for (; at != intervals.end() && at->span.start <= sleep.end; ++at) {
            const std::uint64_t from = std::max(at->span.start, sleep.start);
            const std::uint64_t to = std::min(at->span.end, sleep.end);
            const bool within = sleep.start >= at->span.start && sleep.end <= at->span.end;
            const std::uint64_t overlap = to > from ? to - from : 0;
            if (overlap == 0 && !(within && sleep.end == sleep.start)) continue;
            if (!share.interval || overlap > best) {
                share.interval = static_cast<std::size_t>(at - intervals.begin());
                share.seconds = static_cast<double>(overlap) / 1e9;
                best = overlap;
            }
        }
        shares.push_back(share);
    }
    return shares;
}

}  // namespace zarvel
