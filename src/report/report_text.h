#pragma once

#include <string>

#include "report/run_report.h"
#include "report/text_style.h"

namespace zarvel {

// The texts that the window and the terminal make of a run's report; the
// terminal's own lines are in terminal_report.h.

// "250 µs", "1,5 ms", "250 us": DurationText in the style.
std::string DurationIn(double seconds, const TextStyle& style);

// "12 stalls ≥ 10 × median", "1 stall >= 10 x median": the stalls line of the
// caption and of the terminal's summary.
std::string StallsLine(const RunReport& report, const TextStyle& style);

// The caption's figures: "Since Start: 2345 samples · min 201 µs · median
// 250 µs · p99 1.2 ms · max 25.7 ms", the largest sample's time of day to the
// tenth after the max (" at 14:03:12.3") when it is no longer on the chart;
// "Since Start: no samples" before the first.
std::string CaptionFigures(const RunReport& report, const TextStyle& style, bool largestOffChart);

// The caption's stalls: the stalls line, their causes when there are some,
// and the shares of the split: "12 stalls ≥ 10 × median: 9 waiting for a CPU,
// 3 asleep · time 92 % working, 3 % waiting for a CPU, 5 % asleep". Empty
// before the first sample.
std::string CaptionStalls(const RunReport& report, const TextStyle& style);

// Stalls…'s heading over the report's largest samples: "All 60 samples since
// Start; the 2 in bold are stalls, at least 10 × the run's median when it was
// taken." or "The 100 largest of 500 samples since Start; …"; "No samples
// yet" before the first.
std::string StallsHeading(const RunReport& report, const TextStyle& style);

// Distribution…'s title: "Distribution of the write times since Start ·
// 3000 samples · median 1.01 ms · p99 1.3 ms"; "No samples yet" before the
// first.
std::string DistributionTitle(const RunReport& report, const TextStyle& style);

}  // namespace zarvel
