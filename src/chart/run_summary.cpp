#include "chart/run_summary.h"

#include <algorithm>

#include "chart/sample_chart.h"

namespace zarvel {

// A first, plain form: every sample kept, each column read from them.

void RunSummary::Clear() {
    count_ = 0;
    recent_.clear();
    stalls_.clear();
}

void RunSummary::Add(const JudgedSample& judged) {
    ++count_;
    recent_.push_back(judged);
    if (judged.IsStall()) stalls_.push_back(judged);
}

std::optional<RunSummary::TimePoint> RunSummary::First() const {
    if (recent_.empty()) return std::nullopt;
    return recent_.front().sample.stamp.when;
}

std::optional<RunSummary::TimePoint> RunSummary::Last() const {
    if (recent_.empty()) return std::nullopt;
    return recent_.back().sample.stamp.when;
}

std::vector<SummaryColumn> RunSummary::Columns(TimePoint from, TimePoint to, int width) const {
    std::vector<SummaryColumn> columns(static_cast<std::size_t>(std::max(width, 0)));
    if (width <= 0 || to <= from) return columns;
    const auto span = (to - from).count();
    for (const JudgedSample& judged : recent_) {
        const TimePoint when = judged.sample.stamp.when;
        if (when < from || when >= to) continue;
        const auto i =
            static_cast<std::size_t>((when - from).count() * static_cast<long double>(width) / span);
        SummaryColumn& column = columns[std::min(i, columns.size() - 1)];
        const float seconds = judged.sample.seconds;
        if (column.count == 0) {
            column.min = column.max = column.first = seconds;
        } else {
            column.min = std::min(column.min, seconds);
            column.max = std::max(column.max, seconds);
        }
        column.last = seconds;
        ++column.count;
        column.sum += seconds;
        if (judged.IsStall()) {
            ++column.stalls;
            column.marks |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(MarkOf(judged)));
        }
    }
    return columns;
}

bool RunSummary::KeptWhole(TimePoint, TimePoint) const { return true; }

std::vector<JudgedSample> RunSummary::SamplesIn(TimePoint from, TimePoint to) const {
    std::vector<JudgedSample> samples;
    for (const JudgedSample& judged : recent_)
        if (judged.sample.stamp.when >= from && judged.sample.stamp.when < to) samples.push_back(judged);
    return samples;
}

std::size_t RunSummary::MemoryBytes() const {
    return (recent_.size() + stalls_.capacity()) * sizeof(JudgedSample);
}

}  // namespace zarvel
