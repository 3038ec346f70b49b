#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/row_count.h"
#include "base/sample.h"
#include "chart/chart_rows.h"
#include "chart/stall_mark.h"
#include "engine/tally/stall_watch.h"
#include "report/biff8.h"

namespace zarvel {

void SetRowCount(ChartRows& rows, RowCount count);

// Labels rows 1..width + 1 "0".."width", empties each and records the width
// as the laid one. Changes neither the row count nor the picture; the chart
// must have the rows.
void LayOutRows(ChartRows& rows, double width);

// The rows for a run of `width`: `count` rows, laid out afresh when `width`
// is not the width they were last laid out for (compared as numbers), else
// keeping their samples. True when they were laid out afresh.
bool ReadyRows(ChartRows& rows, double width, RowCount count);

// The mark of a sample as the run judged it: none unless it is a stall
// against the reference it was judged by, else its cause's.
StallMark MarkOf(const JudgedSample& judged);

// Shifts the sample in at the last row as its decimal value, with the reference
// it was judged by and its mark; the oldest value leaves at row 1. Does not
// redraw.
void PushSample(ChartRows& rows, const JudgedSample& judged);
// The same for a sample that was not judged: it has no mark; a log's stall
// may carry who else was writing around it.
void PushSample(ChartRows& rows, Sample sample, const SampleStamp& stamp = {},
                std::shared_ptr<const OtherWriters> others = {});

// The chart as a table that describes itself, for the clipboard: a header
// row, "Row", "Time", "Run", "Sample", "Seconds" and the parts of the
// seconds, "Working seconds", "Waiting for a CPU seconds", "Asleep seconds",
// then its phases, "Open seconds", "Write seconds", "Flush seconds", "Close
// seconds", and "Delete seconds", then "Asleep for", "Evidence" and "Others
// writing"; then a
// row per chart row, its label and, when it holds a sample, the sample's time
// of day, run, number, seconds and the parts, phases and delete that were
// measured (a row ends at its last measured one), and for an asleep stall
// what it waited for and the evidence, and for a stall who else was writing
// around it (OthersText); then, after an empty row, `below` a
// line a row (the run's figures, what the chart shows, the comment).
inline constexpr std::array<std::string_view, 16> kTableHeader{"Row",
                                                               "Time",
                                                               "Run",
                                                               "Sample",
                                                               "Seconds",
                                                               "Working seconds",
                                                               "Waiting for a CPU seconds",
                                                               "Asleep seconds",
                                                               "Open seconds",
                                                               "Write seconds",
                                                               "Flush seconds",
                                                               "Close seconds",
                                                               "Delete seconds",
                                                               "Asleep for",
                                                               "Evidence",
                                                               "Others writing"};

// How the sheet shows the table where a spreadsheet keeps its own column widths,
// as on a paste: the header's texts wrap, and the time shows its time of day.
inline constexpr SheetLook kTableLook{.wrappedHeading = true, .timeOfDay = true};

// The table as text, a line a row, the cells parted by tabs: numbers as the
// shortest text that reads back, with `decimalPoint` as the user's locale
// writes it.
std::string ClipboardText(const ChartRows& rows, std::string_view decimalPoint = ".",
                          std::span<const std::string> below = {});

// The table as the cells of a sheet: the label, run, number and seconds as
// numbers, the time as a date and time, the texts as texts.
std::vector<SheetRow> SheetRows(const ChartRows& rows, std::span<const std::string> below = {});

// What the chart shows: how many samples, and the stamps of the oldest and
// the newest of them.
struct ChartSpan {
    int samples = 0;
    SampleStamp oldest, newest;
};
ChartSpan SpanOf(const ChartRows& rows);

// Whether the sample stamped `stamp` is still on the chart. The chart takes a
// run's samples in order at its end, so only the oldest sample of a run can
// tell that the earlier ones have left.
bool OnChart(const ChartRows& rows, const SampleStamp& stamp);

// The samples on the chart with their stamps, row 1 first; rows without a
// sample are left out.
std::vector<StampedSample> ChartSamples(const ChartRows& rows);

}  // namespace zarvel
