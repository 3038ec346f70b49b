#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/sample.h"
#include "report/json_text.h"
#include "report/run_report.h"
#include "report/text_style.h"

namespace zarvel {

// How the terminal writes numbers and signs for people.
using TerminalStyle = TextStyle;

// The samples of the last second and its stalls, for the line printed once a second.
class LastSecond {
public:
    void Add(Sample seconds, bool stall = false) {
        samples_.push_back(seconds);
        stalls_ += stall ? 1 : 0;
    }
    long long Count() const { return static_cast<long long>(samples_.size()); }
    long long Stalls() const { return stalls_; }
    // Exact, of the samples since the last Clear; 0 when there are none.
    double Median();
    double Max() const;
    void Clear() {
        samples_.clear();
        stalls_ = 0;
    }

private:
    std::vector<Sample> samples_;
    long long stalls_ = 0;
};

// "14:03:12  2345 samples: min 201 µs, median 250 µs, p99 1.2 ms, max 25.7 ms;
//  last second 2012: median 248 µs, max 1.1 ms, 3 stalls", the stalls only in
//  a second that had some, and "; kept 12 files, 3.4 MiB" when the run's facts
//  hold kept files (on one line, with its '\n').
std::string SecondLine(std::chrono::system_clock::time_point now, const RunReport& run, LastSecond& last,
                       const TerminalStyle& style);

// The summary for people, several lines: the figures, then the mean, the
// deviation, files a second and bytes a second written over the wall time
// ("mean 312 µs, deviation 41 µs, 3204 files/s, 6.26 GiB/s written"; the
// rates left out while the wall time is 0), the stalls by cause and the share
// of the sampled time in each part of the split, the slow deletes (at most
// `shownLargest` of them listed); at most `shownLargest` of the largest
// samples, each with its split and its phases. Every line in the style's signs but
// the folder's, its file system's and an error's, which are printed as they are.
std::string SummaryText(const RunReport& report, const TerminalStyle& style, std::size_t shownLargest = 10);

// The summary as one JSON object on one line, with its '\n'. Times in seconds
// as the shortest text that reads back, the samples' times of day as in the
// log; text that is not UTF-8 (a folder's name) shows its bad bytes as U+FFFD.
// "mean" and "stddev" (over n) in seconds, "files_per_second" and
// "bytes_per_second" over the wall time ("seconds"), 0 when it is 0.
// "stall_floor" in seconds and "stall_reference_percentile" (25) say the
// stall rule beside "stall_factor"; each of "largest" has "times_reference",
// the sample over the reference it was judged by, and "time", when it began.
// The split's keys: "stall_causes" counts the stalls by cause, "split_seconds"
// sums all samples by part and "shares" gives each part over all sampled
// time; each of "largest" has "cpu_seconds", "cpu_wait_seconds" and
// "asleep_seconds" (null where not measured) and "cause" (null when it is no
// stall). Each of "largest" has "phases" ("open", "write", "flush", "close",
// each null where not measured, the flush without sync; null for a sample
// without phases) and "delete_seconds" (null where the file was kept);
// "slow_deletes" holds their "count", "factor", "floor_seconds",
// "deletes_timed", "median_seconds", the first 100 in "list" and
// "not_listed".
// "stall_reasons" counts the asleep stalls by reason id; each of
// "largest" has "reason" and "evidence", null for a sample that is no asleep
// stall. "stall_list" holds every stall of the report's stallList (the
// first 100,000 in the order taken), each with the keys of "largest", and
// "stall_list_not_listed" how many more there were. Each stall there and in
// "largest" has "others", who else was writing around it: "from", "to",
// "writers" [{"pid", "command", "unit", "write_bytes", "share"}], "stuck"
// [{"pid", "command", "wchan"}], "not_read" and "source"; null for a sample
// that is no stall, or one whose writers were not read.
std::string SummaryJson(const RunReport& report);
// The same as a value, for a JSON that holds it.
Json SummaryValue(const RunReport& report);

}  // namespace zarvel
