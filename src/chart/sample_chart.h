#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/decimal_text.h"
#include "chart/chart_rows.h"

namespace zarvel {

// The number of rows a chart of `width` samples has: width + 1, rounded once.
// Empty when that does not fit a 16-bit row number.
std::optional<std::int16_t> RowsForWidth(double width);

// Labels rows 1..width + 1 "0".."width" and sets each to 0. Changes neither the
// row count nor the picture.
std::optional<ChartRefusal> LayOutRows(ChartRows& rows, double width);

// Shifts `sample` in at the last row; the oldest value leaves at row 1. Does not
// redraw.
std::optional<ChartRefusal> PushSample(ChartRows& rows, Sample sample);

// The rows as text, one line each: the label, a tab and the value.
std::string ClipboardText(const ChartRows& rows);

}  // namespace zarvel
