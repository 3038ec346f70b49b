#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sample.h"

namespace zarvel {

// The rank, from 1, of the nearest-rank percentile of `count` samples (> 0):
// ceil(perMille / 1000 * count), at least 1, in whole numbers so that p99 of
// 100 samples is rank 99, not 100 as 0.99 * 100 in doubles would round.
long long NearestRank(long long count, int perMille);

// One window's figures, exact: the samples sorted, p50, p99 and p99.9 the
// nearest-rank percentiles (NearestRank: 500, 990 and 999 per mille).
struct WindowFigures {
    std::chrono::system_clock::time_point start{}, end{};
    long long count = 0;
    Sample p50 = 0, p99 = 0, p999 = 0, max = 0;
};

// The percentiles of a run over windows of one length, a window at a time,
// holding only the samples of the window in progress. The windows begin at
// whole multiples of the length since 1970-01-01 00:00 UTC, so that 10 s
// windows begin at :00, :10, … of each minute whatever the zone (of every
// zone whose offset is whole minutes), and a sample belongs to the window
// its beginning (the log's time) falls in. Samples come in the order of the
// log: one that falls outside the window in progress closes it, and a window
// without samples has no figures.
class WindowPercentiles {
public:
    using Clock = std::chrono::system_clock;

    // `length` above 0.
    explicit WindowPercentiles(std::chrono::milliseconds length);

    // The window that `when` closed, if it closed one.
    std::optional<WindowFigures> Add(Clock::time_point when, Sample seconds);
    // The window in progress, closed; none when it holds no sample.
    std::optional<WindowFigures> Finish();

    std::chrono::milliseconds Length() const { return length_; }

private:
    WindowFigures Close();

    std::chrono::milliseconds length_;
    Clock::time_point start_{};
    std::vector<Sample> samples_;
};

// The worst window of p99 and of p99.9 of the windows shown to it: the
// first of the highest where two are equal.
class WorstWindows {
public:
    void Take(const WindowFigures& window);
    const std::optional<WindowFigures>& P99() const { return p99_; }
    const std::optional<WindowFigures>& P999() const { return p999_; }

private:
    std::optional<WindowFigures> p99_, p999_;
};

// The longest window --percentiles takes: a day.
inline constexpr std::chrono::milliseconds kMaxWindowLength{24LL * 3600 * 1000};

// A window's length as a person types it: a duration as ParseDurationText
// reads it ("10s", "500ms", "0.5"), or a number and "min" or "h" ("1min",
// "1.5h"); from 1 ms up to a day, whole milliseconds. Empty for anything else.
std::optional<std::chrono::milliseconds> ParseWindowLength(std::string_view text,
                                                           std::string_view localePoint = ".");
// Why `text` is no window's length, naming the option:
// "--percentiles cannot be "x": it takes the windows' length, …"
std::string WindowLengthRefusal(std::string_view name, std::string_view text);

// The CSV that --percentiles prints: its header line, and a window's line,
// each with its '\n'. The times as the log writes them (LocalTimeText), the
// figures in seconds as the log writes samples (SampleText).
std::string WindowCsvHeader();
std::string WindowCsvLine(const WindowFigures& window);

}  // namespace zarvel
