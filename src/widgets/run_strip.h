#pragma once

#include <qcustomplot.h>
#include <QElapsedTimer>

#include <chrono>
#include <optional>
#include <vector>

#include "chart/run_summary.h"
#include "widgets/plot_colours.h"

namespace zarvel {

// The strip under the chart's rows: the whole run since Start on a
// time-of-day axis, drawn from the run's summary at each drawing of the chart.
// Its width is the plot's, in line with it. Each pixel column is a band from
// its least sample to its largest, pale, and the columns join as the samples
// ran (the last of one to the first of the next), so that the band is the very
// line that every sample would draw; over it, a line joins the columns'
// largest samples. The times are on a logarithmic scale from the run's least
// sample to its largest. Above the band, a lane marks every column that holds
// a stall, in the colour of each of its causes, so that no stall is lost at
// any length of run; the span the rows show is a highlighted range.
class RunStrip : public QCPLayoutElement {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // In line with `plot`'s axis rect `alignedWith`.
    RunStrip(QCustomPlot* plot, const QCPAxisRect* alignedWith);

    // The summary drawn; none draws an empty strip. It must outlive the strip
    // or be replaced first.
    void SetSummary(const RunSummary* summary) {
        summary_ = summary;
        stale_ = true;
    }
    const RunSummary* Summary() const { return summary_; }
    // The times of the oldest and newest samples on the rows; none without.
    void SetShownSpan(std::optional<std::pair<TimePoint, TimePoint>> span) { shown_ = span; }
    void SetColours(const PlotColours& colours) { colours_ = colours; }
    void SetFont(const QFont& font);

    // The band of the samples: one column a pixel, the oldest sample at its
    // left, the newest at its right.
    QRect LineRect() const;
    // The lane of the stalls' marks, above the band.
    QRect MarkRect() const;

    // The run's times the strip spans, [first sample, just after the last);
    // none before a sample.
    struct Range {
        TimePoint from, to;
    };
    std::optional<Range> TimeRange() const;
    // The pixel column of `when` from the band's left, as the summary's
    // columns count: column i holds from + i (to - from) / width.
    int ColumnOf(const Range& range, TimePoint when) const;
    // The moment at the middle of the column under `x`; none outside the
    // strip or before a sample.
    std::optional<TimePoint> TimeAt(double x) const;
    // The pixel row of a sample of `seconds` on the scale of the last drawing.
    int RowOf(double seconds) const;

    // The columns are read from the summary at a drawing when the run has
    // a sample more, unless reading them cost more than a twentieth of the
    // time since the last reading: then the drawing shows the last reading,
    // so that a summary slow to read takes no more than that share of a run.
    // A new run, a new width and MarkStale read them at the next drawing
    // whatever it costs: the picture is always of the run as it is.
    void MarkStale() { stale_ = true; }
    static constexpr int kReadingShare = 20;

    // The strip's height, its time labels included.
    int Height() const;

protected:
    void draw(QCPPainter* painter) override;
    void applyDefaultAntialiasingHint(QCPPainter* painter) const override;

private:
    void DrawColumns(QPainter& painter, const std::vector<SummaryColumn>& columns) const;
    void DrawMarks(QPainter& painter, const std::vector<SummaryColumn>& columns) const;
    void DrawShownSpan(QPainter& painter, const Range& range) const;
    void DrawTimes(QPainter& painter, const Range& range) const;

    // The columns as last read from the summary.
    struct Reading {
        Range range;
        long long count = 0;
        std::vector<SummaryColumn> columns;
    };
    const Reading* ReadColumns(const Range& range, int width);

    const QCPAxisRect* alignedWith_;
    const RunSummary* summary_ = nullptr;
    std::optional<Reading> reading_;
    bool stale_ = true;
    QElapsedTimer sinceRead_;
    qint64 readNanoseconds_ = 0;
    std::optional<std::pair<TimePoint, TimePoint>> shown_;
    PlotColours colours_ = PlotColours::Picture();
    QFont font_;
    // The scale of the last drawing: log10 of its least and largest seconds.
    double logLow_ = -3.0, logHigh_ = -2.0;
};

}  // namespace zarvel
