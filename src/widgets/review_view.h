#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "chart/run_summary.h"
#include "chart/summary_percentiles.h"
#include "widgets/heatmap_paint.h"
#include "widgets/plot_colours.h"

namespace zarvel {

// A whole run on a time-of-day axis, drawn by itself from a RunSummary: one
// pixel column a summary column (its least and largest sample joined to its
// neighbours by its first and last, as drawing every sample would look), and
// single samples as points once a column holds one sample or fewer. The
// write times go up a logarithmic axis. Every stall is marked in a band above
// the plot, in its cause's colour (MarkColour), at every zoom.
//
// The wheel zooms about the pointer, + and − about the middle; a span dragged
// with the right button, or with Shift and the left, is zoomed to; the left
// button drags the run along, the arrow keys move it by an eighth; Home, or
// a double-click, shows the whole run. The readout above the plot tells of
// the column under the pointer: a single sample's time of day, value and
// split, or a column's count, least and largest.
//
// A second run may be laid over the first (SetOverlay): its columns of the
// same span, its times moved by the overlay's shift, drawn in a colour of its
// own on the one value axis, with a legend naming both runs. Zoom, pan and
// the readout then work on both: the readout tells of A's column and of B's at
// that place, each with its own time of day.
//
// It can show the run as a heatmap instead of the band (SetDisplay): a cell
// a pixel column by a value bin (RunSummary::Heat), coloured by its count
// (HeatColour) with a scale of the counts on the right; the readout tells of
// the cell under the pointer, its time span, value range and count, and Up
// and Down move it a bin. Over either, lines of p50, p99 and p99.9 over
// windows of a chosen length (SetPercentileWindows), the length said at the
// plot's top left; WorstWindow names the window of each percentile's worst.
class ReviewView : public QWidget {
    Q_OBJECT

public:
    using TimePoint = RunSummary::TimePoint;
    using Nanoseconds = std::chrono::nanoseconds;

    // The narrowest span a pixel column can show.
    static constexpr Nanoseconds kLeastColumnSpan{1000};
    // A notch of the wheel, and + or −, zooms by this factor.
    static constexpr double kZoomStep = 1.5;

    explicit ReviewView(QWidget* parent = nullptr);

    enum class Display { Band, Heatmap };
    void SetDisplay(Display display);
    Display Shown() const { return display_; }
    // The percentile lines' windows: none, a length, or kFitsZoom for about
    // one a 24 pixels, a round length.
    static constexpr Nanoseconds kFitsZoom{0};
    void SetPercentileWindows(std::optional<Nanoseconds> length);
    std::optional<Nanoseconds> PercentileWindows() const { return windowsAsked_; }
    // The lines drawn now, their length that of the windows used.
    const SummaryPercentiles& Percentiles() const { return percentiles_; }
    // The lines of the run laid over (SetOverlay), of the same length, over
    // the span shown on its own clock; none without lines or overlay.
    const SummaryPercentiles& OverlayPercentiles() const { return overlayPercentiles_; }
    // The window of the largest of percentile `which` (of kWindowPercentiles)
    // among those that meet the span; and its text, "worst p99:
    // 14:03:10–14:03:20, 48 ms".
    std::optional<PercentileWindow> WorstWindow(std::size_t which) const;
    QString WorstText(std::size_t which) const;
    // The heatmap drawn now (its columns those of Columns) and its fullest cell.
    const HeatColumns& Heat() const { return heat_; }
    std::uint64_t HeatMost() const { return heatMost_; }
    // Where the heatmap's colour scale is.
    QRect ScaleBar() const;
    // The y of a value, and the value axis's bin at y.
    double YOf(double seconds) const;
    int BinAt(double y) const;

    static inline const QString kAccessibleName = QStringLiteral("Review of the write times");

    // The run to show; not owned, and it must outlive the view or be replaced
    // first. The view shows the whole of it.
    void SetSummary(const RunSummary* summary);
    const RunSummary* Summary() const { return summary_; }

    // The summary has grown: the view redraws, still showing the whole run
    // when it was.
    void SummaryChanged();

    // The span shown, [From, To).
    TimePoint From() const { return from_; }
    TimePoint To() const { return from_ + span_; }
    Nanoseconds Span() const { return span_; }
    bool ShowsWhole() const { return whole_; }
    void ShowWhole();
    // Shows [from, to), within the limits of the zoom.
    void ShowSpan(TimePoint from, TimePoint to);
    // Zooms in by `factor` (out below 1) keeping the time at `x` where it is.
    void ZoomAbout(double factor, double x);
    // Moves the run `pixels` to the right (the span shown earlier).
    void PanBy(double pixels);

    // Where the plot is, in the widget's coordinates; one pixel column of it
    // is one summary column.
    QRect PlotArea() const;
    // The band of the stalls' marks above it: a row for each of kStallMarks.
    QRect MarkBand() const;
    // The time at the left edge of pixel column `x` plus the part of a column
    // that `x` has past it, and the column's x of a time.
    TimePoint TimeAt(double x) const;
    double XOf(TimePoint when) const;
    // The columns drawn now, one a pixel column of PlotArea.
    const std::vector<SummaryColumn>& Columns() const { return columns_; }
    // Whether the columns are drawn as single points.
    bool DrawsPoints() const;

    // A tick of the time axis: its x, and its label's text and place under
    // the plot; the last label moves left as far as it must to be whole
    // inside the view, and is left out (empty) should it then meet the one
    // before.
    struct TimeTick {
        double x = 0;
        QString text;
        QRectF label;
    };
    std::vector<TimeTick> TimeTicks() const;

    // The readout of the column at `x` (while points are drawn, of the
    // nearest point a few columns either side); what the readout shows now,
    // empty when the pointer is not over the plot.
    QString ReadoutAt(double x) const;
    // In the heatmap, the readout of the cell at (x, y).
    QString ReadoutAt(double x, double y) const;
    const QString& Readout() const { return readout_; }
    // Puts the readout at `x` as the pointer would; none for nullopt. The
    // heatmap's cell is at the height last given, if any.
    void PointAt(std::optional<double> x);
    void PointAt(QPointF at);

    // A second run laid over the one shown: B's time t is drawn at t + shift.
    // The summary is not owned and must outlive the overlay, as SetSummary's.
    struct Overlay {
        const RunSummary* summary = nullptr;
        Nanoseconds shift{0};
        // The legend's lines: A's, B's and how they are aligned.
        QString legendA, legendB, alignment;
    };
    // Lays `overlay` over the run shown, or takes it away (nullopt); the view
    // shows the whole of both, and its accessible name says the legend.
    void SetOverlay(std::optional<Overlay> overlay);
    const std::optional<Overlay>& CurrentOverlay() const { return overlay_; }
    // B's columns of the span shown, on B's own clock, one a pixel column.
    const std::vector<SummaryColumn>& OverlayColumns() const { return overlayColumns_; }
    // The colour B is drawn in on this view's background.
    QColor OverlayColour(bool picture = false) const;
    // Where the legend is drawn; empty without an overlay.
    QRect LegendArea() const;

    // What the drawing of run B is handed: the plot, the span shown on B's own
    // clock, B's columns of it (one a pixel column), the colour, the value
    // axis as a y of seconds, and whether it is the picture for documents.
    struct OverlayCanvas {
        QRect plot;
        TimePoint from, to;
        const std::vector<SummaryColumn>* columns = nullptr;
        QColor colour;
        std::function<double(double)> yOf;
        bool picture = false;
    };
    // Draws run B into the canvas, clipped to the plot. The default draws its
    // band and line as the view draws A's (DrawColumns); another drawing of B
    // (a heatmap, lines of percentiles) goes in here.
    using OverlayDrawing = std::function<void(QPainter&, const RunSummary&, const OverlayCanvas&)>;
    void SetOverlayDrawing(OverlayDrawing drawing);
    // The band of least to largest and the line, or points where no column
    // holds more than one sample, in `colour`; stalls dotted in their marks'
    // colours at their columns' largest; with `stallsOnly` (over a heatmap,
    // which draws the samples as cells) the stalls' dots alone.
    static void DrawColumns(QPainter& painter, const std::vector<SummaryColumn>& columns, const QRect& plot,
                            const std::function<double(double)>& yOf, const QColor& colour, bool picture,
                            bool stallsOnly = false);

    // The text of the band above the plot in the picture: what is shown.
    void SetCaption(const QString& caption) { caption_ = caption; }

    // The span as it shows, dark on white whatever the palette, at twice the
    // screen's scale, without the pointer's readout.
    QImage Picture();
    // The same picture drawn on `painter`, at the view's size in pixels (Save picture…'s SVG).
    void PaintPicture(QPainter& painter) const;

    QSize sizeHint() const override { return {900, 420}; }
    QSize minimumSizeHint() const override { return {240, 160}; }

signals:
    void spanChanged();
    void readoutChanged(const QString& readout);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The run's whole span, padded so that its last sample is inside it.
    std::optional<std::pair<TimePoint, Nanoseconds>> WholeSpan() const;
    // Keeps the span within the zoom's limits and near the run, then reads
    // the columns afresh.
    void SetSpan(TimePoint from, Nanoseconds span, bool whole);
    void ReadColumns();
    void Paint(QPainter& painter, const PlotColours& colours, bool picture) const;
    void UpdateReadout();
    // The readout of column i of `columns`, from `summary`, whose column i
    // spans [columnFrom, columnTo); `at` is the time under the pointer.
    static QString ColumnReadout(const RunSummary& summary, const std::vector<SummaryColumn>& columns,
                                 std::size_t i, TimePoint columnFrom, TimePoint columnTo, TimePoint at);
    // Column i of `columns`, or the nearest within reach where points are drawn.
    static std::size_t NearestShown(const std::vector<SummaryColumn>& columns, std::size_t i);
    void PaintLegend(QPainter& painter, const PlotColours& colours, bool picture) const;
    void ReadPercentiles();

    const RunSummary* summary_ = nullptr;
    std::optional<Overlay> overlay_;
    std::vector<SummaryColumn> overlayColumns_;
    long long overlayCountRead_ = -1;
    OverlayDrawing overlayDrawing_;
    TimePoint from_{};
    Nanoseconds span_{1};
    bool whole_ = true;
    long long countRead_ = -1;  // the summary's count when the columns were read
    std::vector<SummaryColumn> columns_;
    double logLow_ = -6, logHigh_ = 0;  // the value axis, log10 of seconds
    QString readout_;
    QString caption_;
    std::optional<double> pointer_;
    std::optional<double> pointerY_;
    Display display_ = Display::Band;
    HeatColumns heat_;
    std::uint64_t heatMost_ = 0;
    std::optional<Nanoseconds> windowsAsked_;
    SummaryPercentiles percentiles_;
    // The run laid over: its heatmap and its lines over the span shown.
    HeatColumns overlayHeat_;
    std::uint64_t overlayHeatMost_ = 0;
    SummaryPercentiles overlayPercentiles_;
    // The lines of a fixed length are of the whole run, made afresh as it grows.
    long long percentilesCount_ = -1;
    Nanoseconds percentilesLength_{-1};
    QElapsedTimer percentilesMade_;
    // Dragging: where the button went down and the span then.
    enum class Drag { None, Pan, Select };
    Drag drag_ = Drag::None;
    QPointF pressedAt_;
    TimePoint pressedFrom_{};
    double selectTo_ = 0;
};

}  // namespace zarvel
