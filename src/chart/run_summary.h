#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/sample.h"
#include "chart/stall_mark.h"
#include "engine/stall_watch.h"

namespace zarvel {

// The samples of one pixel column, or of one bucket of samples: enough to draw
// them as a line exactly as every sample would be drawn (the first and last
// join the neighbours, the least and largest span the column), with the stalls
// among them and their marks.
struct SummaryColumn {
    float min = 0, max = 0, first = 0, last = 0;  // seconds
    long long count = 0;
    double sum = 0;  // seconds
    long long stalls = 0;
    std::uint8_t marks = 0;  // bit 1 << StallMark for each mark a stall in it has
    bool Empty() const { return count == 0; }
    bool Has(StallMark mark) const { return (marks & (1u << static_cast<unsigned>(mark))) != 0; }
};

// A whole run since its Start, in memory that stays bounded for any length of
// run: a summary of its samples in levels of buckets, every stall with its
// whole stamp, and the most recent samples one by one. The strip under the
// chart and the review draw from it. Filled outside the timed interval.
class RunSummary {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    RunSummary() = default;

    void Clear();

    // The next sample of the run, in the order taken, as the run judged it.
    void Add(const JudgedSample& judged);

    long long Count() const { return count_; }
    // The times (SampleStamp::when) of the run's first and last samples; none
    // before a sample.
    std::optional<TimePoint> First() const;
    std::optional<TimePoint> Last() const;

    // The samples whose times are in [from, to), in `width` columns of equal
    // time, column i from from + i (to - from) / width. Empty columns where
    // there is no sample.
    std::vector<SummaryColumn> Columns(TimePoint from, TimePoint to, int width) const;

    // Every stall of the run, in the order taken.
    const std::vector<JudgedSample>& Stalls() const { return stalls_; }

    // Whether every sample whose time is in [from, to) is kept one by one.
    bool KeptWhole(TimePoint from, TimePoint to) const;
    // The samples kept one by one whose times are in [from, to), in order.
    std::vector<JudgedSample> SamplesIn(TimePoint from, TimePoint to) const;

    // What the summary holds in memory, in bytes.
    std::size_t MemoryBytes() const;

private:
    long long count_ = 0;
    std::deque<JudgedSample> recent_;
    std::vector<JudgedSample> stalls_;
};

}  // namespace zarvel
