#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/sample.h"
#include "chart/chart_rows.h"

namespace zarvel {

// "12,345" with `groupSeparator` between groups of three digits, "12345" with
// an empty one; "-1,000" for a negative number.
std::string GroupedText(long long value, std::string_view groupSeparator);

// What the chart's cursor says of one row: "run 2 · sample 12,345 ·
// 14:03:12.345 · 25.7 ms", the value as DurationText gives it with
// `decimalPoint`, the numbers grouped with `groupSeparator`, the parts joined
// by `between`. A row without a sample is "row 12 · no sample"; a sample
// without a stamp (no run) is "row 12 · 25.7 ms".
std::string ReadoutText(std::string_view rowLabel, double value, const SampleStamp& stamp,
                        std::string_view decimalPoint, std::string_view groupSeparator,
                        std::string_view between = " · ");

// The same for row `row` of `rows`, counted from 1 as ChartRows counts; a row
// without a label is named by its place from 0, as the labels count.
std::string RowReadout(const ChartRows& rows, int row, std::string_view decimalPoint,
                       std::string_view groupSeparator, std::string_view between = " · ");

// The parts of the time of the sample at `row` as SplitPartsText gives them:
// "0.2 ms working · 25.3 ms waiting for a CPU · 0.2 ms asleep", and an
// asleep stall's reason after them: "… · 25.3 ms asleep (the disk)"; empty
// for a row without a sample or a sample without a split.
std::string RowSplitReadout(const ChartRows& rows, int row, std::string_view decimalPoint);

// The phases of the sample at `row` and its file's delete as PhasesText gives
// them: "open 0.1 ms · write 2.3 ms · flush — · close 0.2 ms · delete 0.1 ms";
// empty for a row without a sample or a sample without phases.
std::string RowPhaseReadout(const ChartRows& rows, int row, std::string_view decimalPoint,
                            std::string_view between = " · ");

// Who else was writing around the stall at `row`, as OthersText gives it
// after "around it: ": "around it: nightly-backup[4242] 480 MiB 93 %"; empty
// for a row without.
std::string RowOthersReadout(const ChartRows& rows, int row, std::string_view decimalPoint);
// The same of a stall's others, for the review.
std::string OthersReadout(const OtherWriters& others, std::string_view decimalPoint);

}  // namespace zarvel
