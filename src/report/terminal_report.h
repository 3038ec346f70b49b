#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sample.h"
#include "engine/file_system.h"
#include "engine/sample_histogram.h"
#include "engine/sample_split.h"
#include "engine/stall_watch.h"

#include "engine/run_outcome.h"

namespace zarvel {

// How the terminal writes numbers for people: the locale's decimal point, and
// "us" for microseconds where the terminal cannot show "µ".
struct TerminalStyle {
    std::string decimalPoint = ".";
    bool unicode = true;
};

// The samples of the last second, for the line printed once a second.
class LastSecond {
public:
    void Add(Sample seconds) { samples_.push_back(seconds); }
    long long Count() const { return static_cast<long long>(samples_.size()); }
    // Exact, of the samples since the last Clear; 0 when there are none.
    double Median();
    double Max() const;
    void Clear() { samples_.clear(); }

private:
    std::vector<Sample> samples_;
};

// "14:03:12  2345 samples: min 201 µs, median 250 µs, p99 1.2 ms, max 25.7 ms;
//  last second 2012: median 248 µs, max 1.1 ms" (on one line, with its '\n').
std::string SecondLine(std::chrono::system_clock::time_point now, const RunFigures& run, LastSecond& last,
                       const TerminalStyle& style);

// Everything the summary at the end of a terminal run tells.
struct RunSummary {
    RunFigures figures;
    double wallSeconds = 0;  // from the first cycle to the end
    long long stalls = 0;
    CauseCounts stallsByCause{};        // the stalls by cause
    SplitSums split;                    // every sample's split, summed
    std::vector<JudgedSample> largest;  // largest first
    double sizeKilobytes = 0;
    std::filesystem::path folder;
    std::optional<FileSystem> fileSystem;  // the test folder's file system and disk
    std::string fileSystemError;           // why it is not known, when it is not
    bool sync = false;
    bool unbuffered = false;  // each 16-byte write a system call of its own
    // With EndReason::Error, what failed and where.
    EndReason ended = EndReason::Stopped;
    std::string error;
    // What the clean-up after the run removed and left.
    CleanUpReport cleanUp;
    // The test files the run kept, until the clean-up.
    KeptFiles kept;
};

// The summary for people, several lines: the stalls by cause and the share
// of the sampled time in each part of the split; at most `shownLargest` of the
// largest samples, each with its split.
std::string SummaryText(const RunSummary& summary, const TerminalStyle& style, std::size_t shownLargest = 10);

// The summary as one JSON object on one line, with its '\n'. Times in seconds
// as the shortest text that reads back, the samples' times of day as in the
// log; text that is not UTF-8 (a folder's name) shows its bad bytes as U+FFFD.
// The split's keys: "stall_causes" counts the stalls by cause, "split_seconds"
// sums all samples by part and "shares" gives each part over all sampled
// time; each of "largest" has "cpu_seconds", "cpu_wait_seconds" and
// "asleep_seconds" (null where not measured) and "cause" (null when it is no
// stall).
std::string SummaryJson(const RunSummary& summary);

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

}  // namespace zarvel
