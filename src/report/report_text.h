#pragma once

#include <string>
#include <string_view>

#include "report/run_report.h"
#include "report/text_style.h"

namespace zarvel {

// The texts that the window and the terminal make of a run's report; the
// terminal's own lines are in terminal_report.h.

// "250 µs", "1,5 ms", "250 us": DurationText in the style.
std::string DurationIn(double seconds, const TextStyle& style);

// "12 stalls ≥ 10 × p25 and ≥ 1 ms", "1 stall >= 10 x p25 and >= 1 ms": the
// stalls line of the caption and of the terminal's summary; without the
// floor's part for a floor of 0.
std::string StallsLine(const RunReport& report, const TextStyle& style);

// The caption's figures: "Since Start: 2345 samples · min 201 µs · median
// 250 µs · p99 1.2 ms · max 25.7 ms", the largest sample's time of day to the
// tenth after the max (" at 14:03:12.3") when it is no longer on the chart;
// "Since Start: no samples" before the first.
std::string CaptionFigures(const RunReport& report, const TextStyle& style, bool largestOffChart);

// "9 asleep: 7 the disk, 2 the journal": the asleep stalls by reason; empty
// when no stall was asleep.
std::string AsleepLine(const RunReport& report, const TextStyle& style);

// The caption's stalls: the stalls line, their causes and the asleep
// stalls' reasons with each count said once, and the shares of the split:
// "10 stalls ≥ 10 × p25 and ≥ 1 ms, all asleep, waiting for the server ·
// time 3 % working, 0 % waiting for a CPU, 97 % asleep", "12 stalls ≥ 10 ×
// p25 and ≥ 1 ms: 9 asleep (7 the disk, 2 the journal), 3 working · time …",
// the slow deletes before the time when there are some ("· 2 slow deletes ≥
// 10 × median delete 0.1 ms"). Empty before the first sample.
std::string CaptionStalls(const RunReport& report, const TextStyle& style);

// Stalls…'s heading over the samples it lists: "All 60 samples since Start;
// the 2 in bold are stalls, at least 10 × the run's 25th percentile when it
// was taken and at least 1 ms.", "The 100 largest of 500 samples since Start; …" or "Every stall
// and the largest samples, 1,039 of 57,279 samples since Start; …", and the
// stalls beyond the list's cap; "No samples yet" before the first. A span of
// a run gives `where` ("in the span 14:03:12.3 to 14:03:14.5") and `whole`
// ("the span") in place of "since Start" and "the run".
std::string StallsHeading(const RunReport& report, const TextStyle& style,
                          std::string_view where = "since Start", std::string_view whole = "the run");

// Distribution…'s title: "Distribution of the write times since Start ·
// 3000 samples · median 1.01 ms · p99 1.3 ms"; "No samples yet" before the
// first. A span of a run gives `where` in place of "since Start".
std::string DistributionTitle(const RunReport& report, const TextStyle& style,
                              std::string_view where = "since Start");

// How a run's test files were written: "through the page cache" or "each
// flushed to the disk", and with --unbuffered `between` and "one system call
// per 16-byte write": in the summary, the log's runs and the caption.
std::string WritesText(bool sync, bool unbuffered, std::string_view between = ", ");

// The test files a run kept: "1234 files, 2.4 GiB" with `one` "file" and
// `many` "files"; the count as the style writes counts, the bytes in binary
// units and the style's decimal point ("2,4 GiB"). The per-second line's "; kept …", the
// summary's "kept until the end: …" and the caption's kept files.
std::string KeptText(const KeptFiles& kept, const TextStyle& style, std::string_view one,
                     std::string_view many);

// The summary's "kept until the end: 3 test files, 12.3 MiB", without its
// '\n'; empty when the run kept no file.
std::string KeptLine(const RunReport& report, const TextStyle& style);

// The terminal's clean-up line: "clean-up: 2 test files could not be removed
// from /x: …", without its '\n'; empty when the clean-up left nothing and
// failed nowhere. The folder and the reason as they are.
std::string CleanUpLine(const RunReport& report);

}  // namespace zarvel
