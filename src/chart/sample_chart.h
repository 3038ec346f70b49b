#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/row_count.h"
#include "base/sample.h"
#include "chart/biff8.h"
#include "chart/chart_rows.h"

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

// Shifts `sample` in at the last row as its decimal value; the oldest value
// leaves at row 1. Does not redraw.
void PushSample(ChartRows& rows, Sample sample, const SampleStamp& stamp = {});

// The rows as text, one line each: the label, a tab and the value in seconds,
// nothing after the tab for a row without a sample. The value is the shortest
// text that reads back, with `decimalPoint` as the user's locale writes it.
std::string ClipboardText(const ChartRows& rows, std::string_view decimalPoint = ".");

// The samples on the chart with their stamps, row 1 first; rows without a
// sample are left out.
std::vector<StampedSample> ChartSamples(const ChartRows& rows);

// The rows as the two columns of a sheet: labels and values as numbers.
std::vector<SheetRow> SheetRows(const ChartRows& rows);

}  // namespace zarvel
