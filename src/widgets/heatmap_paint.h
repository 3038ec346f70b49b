#pragma once

#include <QColor>
#include <QPainter>
#include <QRect>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "chart/run_summary.h"
#include "chart/summary_percentiles.h"

namespace zarvel {

// The heatmap's colour of `share` (0 to 1) of the way from one sample to the
// most in a cell: a perceptual map from dark violet through teal to yellow,
// as viridis goes, its lightness rising evenly.
QRgb HeatColour(double share);
// The share of a cell of `count` samples where the most is `most`, on a log
// scale: 0 for one sample, 1 for the most.
double HeatShare(std::uint64_t count, std::uint64_t most);

// A value axis on a log scale over a rect: log10 of seconds at its bottom and
// top edges.
struct LogAxis {
    double low = -6, high = 0;
    double YOf(const QRect& plot, double seconds) const;
    double SecondsAt(const QRect& plot, double y) const;
};

// How a run's heatmap is drawn: in HeatColour, or in one colour whose
// opacity follows the count (for a second run laid over the first).
struct HeatStyle {
    std::optional<QColor> tint;
};

// `heat` into `plot`, a column of it a pixel column (heat.width of them from
// plot's left), each cell where the value axis has its bin, coloured by its
// count against `most`. One image drawn at once, whatever the number of cells.
void DrawHeatmap(QPainter& painter, const QRect& plot, const HeatColumns& heat, const LogAxis& axis,
                 std::uint64_t most, const HeatStyle& style = {});

// The colour scale of a heatmap whose fullest cell holds `most`: a bar in
// `bar`, one sample at its bottom, `most` at its top, with counts beside it.
void DrawHeatScale(QPainter& painter, const QRect& bar, std::uint64_t most, const QColor& text,
                   const HeatStyle& style = {});

// The colours of the lines of p50, p99 and p99.9.
std::array<QColor, 3> PercentileColours();

// The windows' percentiles as steps over `plot`, whose left edge is `from`
// and which spans `span`, in `colours` (by kWindowPercentiles), `width`
// pixels wide.
void DrawPercentileLines(QPainter& painter, const QRect& plot, const SummaryPercentiles& lines,
                         RunSummary::TimePoint from, std::chrono::nanoseconds span, const LogAxis& axis,
                         const std::array<QColor, 3>& colours, double width = 1.5);

}  // namespace zarvel
