#include "widgets/review_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <time.h>
#include <algorithm>
#include <array>
#include <cmath>

#include "base/duration_text.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "chart/readout.h"
#include "chart/sample_chart.h"
#include "report/split_text.h"
#include "widgets/document_picture.h"
#include "widgets/qt_text.h"

namespace zarvel {
namespace {

using Nanoseconds = ReviewView::Nanoseconds;

constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 12;
// Room on the right for the heatmap's scale: its bar and its counts.
constexpr int kScaleRoom = 78;
constexpr int kScaleBar = 12;
// The lines of a growing run are made afresh at most this often, in milliseconds.
constexpr qint64 kPercentilesEvery = 1000;
// The percentile lines' windows that fit the zoom are about this many pixels wide.
constexpr int kFitWindowPixels = 24;
// The round lengths of windows that fit the zoom, from 1 ms to a day.
constexpr std::array<long long, 19> kWindowSteps{
    1'000'000LL,       2'000'000LL,       5'000'000LL,         10'000'000LL,        20'000'000LL,
    50'000'000LL,      100'000'000LL,     200'000'000LL,       500'000'000LL,       1'000'000'000LL,
    2'000'000'000LL,   5'000'000'000LL,   10'000'000'000LL,    30'000'000'000LL,    60'000'000'000LL,
    300'000'000'000LL, 600'000'000'000LL, 3'600'000'000'000LL, 86'400'000'000'000LL};
constexpr std::array<const char*, 3> kPercentileNames{"p50", "p99", "p99.9"};
constexpr int kMarkRow = 3;  // pixels a mark's row of the band is tall
constexpr int kMarkBand = kMarkRow * 4 + 2;
constexpr double kPointRadius = 2.5;
// The legend's colour squares and the room about its lines.
constexpr int kLegendSwatch = 10;
constexpr int kLegendPadding = 5;
// How far from the pointer, in columns, the readout finds a point.
constexpr std::size_t kPointReach = 6;
// The least part of a decade the value axis spans.
constexpr double kLeastDecades = 0.6;

// Steps of the time axis, from 100 µs to 12 hours.
constexpr std::array<long long, 34> kTimeSteps{100'000LL,
                                               200'000LL,
                                               500'000LL,
                                               1'000'000LL,
                                               2'000'000LL,
                                               5'000'000LL,
                                               10'000'000LL,
                                               20'000'000LL,
                                               50'000'000LL,
                                               100'000'000LL,
                                               200'000'000LL,
                                               500'000'000LL,
                                               1'000'000'000LL,
                                               2'000'000'000LL,
                                               5'000'000'000LL,
                                               10'000'000'000LL,
                                               15'000'000'000LL,
                                               30'000'000'000LL,
                                               60'000'000'000LL,
                                               120'000'000'000LL,
                                               300'000'000'000LL,
                                               600'000'000'000LL,
                                               900'000'000'000LL,
                                               1'800'000'000'000LL,
                                               3'600'000'000'000LL,
                                               7'200'000'000'000LL,
                                               10'800'000'000'000LL,
                                               21'600'000'000'000LL,
                                               43'200'000'000'000LL,
                                               86'400'000'000'000LL,
                                               172'800'000'000'000LL,
                                               432'000'000'000'000LL,
                                               864'000'000'000'000LL,
                                               1'728'000'000'000'000LL};

// The local time of day of a tick, to the places its step needs: "14:03",
// "14:03:12", "14:03:12.5", "14:03:12.345", "14:03:12.3451".
QString TickTimeText(ReviewView::TimePoint when, long long step) {
    std::string text = TimeOfDayText(when);  // "14:03:12.345"
    if (step >= 60'000'000'000LL) return ToQString(text.substr(0, 5));
    if (step >= 1'000'000'000LL) return ToQString(text.substr(0, 8));
    if (step >= 100'000'000LL) return ToQString(text.substr(0, 10));
    if (step >= 10'000'000LL) return ToQString(text.substr(0, 11));
    if (step >= 1'000'000LL) return ToQString(text);
    const long long tenth = (when.time_since_epoch().count() / 100'000) % 10;
    return ToQString(text + static_cast<char>('0' + tenth));
}

// The offset of local time from UTC at `when`, so that ticks fall on round
// local times.
Nanoseconds LocalOffset(ReviewView::TimePoint when) {
    const time_t seconds = std::chrono::system_clock::to_time_t(when);
    struct tm local {};
    if (!::localtime_r(&seconds, &local)) return Nanoseconds(0);
    return std::chrono::seconds(local.tm_gmtoff);
}

QString Count(long long count) { return QLocale().toString(count); }

// A window's length as a person says it: "10 s", "1 min", "50 ms".
QString LengthText(Nanoseconds length) {
    const long long ns = length.count();
    if (ns >= 3'600'000'000'000LL && ns % 3'600'000'000'000LL == 0)
        return QStringLiteral("%1 h").arg(ns / 3'600'000'000'000LL);
    if (ns >= 60'000'000'000LL && ns % 60'000'000'000LL == 0)
        return QStringLiteral("%1 min").arg(ns / 60'000'000'000LL);
    return ToQString(DurationText(static_cast<double>(ns) * 1e-9, LocaleDecimalPoint()));
}

}  // namespace

ReviewView::ReviewView(QWidget* parent) : QWidget(parent) {
    setAccessibleName(kAccessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ReviewView::SetSummary(const RunSummary* summary) {
    summary_ = summary;
    ShowWhole();
}

void ReviewView::SummaryChanged() {
    if (!summary_) return;
    const bool overlayGrew = overlay_ && overlay_->summary && overlay_->summary->Count() != overlayCountRead_;
    if (summary_->Count() == countRead_ && !overlayGrew) return;
    if (whole_) {
        ShowWhole();
        return;
    }
    ReadColumns();
    update();
}

std::optional<std::pair<ReviewView::TimePoint, Nanoseconds>> ReviewView::WholeSpan() const {
    if (!summary_) return std::nullopt;
    std::optional<TimePoint> first = summary_->First();
    std::optional<TimePoint> last = summary_->Last();
    // With a run laid over: both runs, B where it is drawn.
    if (overlay_ && overlay_->summary && overlay_->summary->First()) {
        const TimePoint overFirst = *overlay_->summary->First() + overlay_->shift;
        const TimePoint overLast = *overlay_->summary->Last() + overlay_->shift;
        first = first ? std::min(*first, overFirst) : overFirst;
        last = last ? std::max(*last, overLast) : overLast;
    }
    if (!first || !last) return std::nullopt;
    const Nanoseconds length = std::chrono::duration_cast<Nanoseconds>(*last - *first);
    const int width = std::max(PlotArea().width(), 1);
    // The last sample falls in the last column, however many there are.
    const Nanoseconds span = length + length / width + kLeastColumnSpan * width / 2;
    return std::pair{*first, span};
}

void ReviewView::ShowWhole() {
    if (const auto whole = WholeSpan()) {
        SetSpan(whole->first, whole->second, true);
    } else {
        whole_ = true;
        columns_.assign(static_cast<std::size_t>(std::max(PlotArea().width(), 0)), SummaryColumn{});
        countRead_ = summary_ ? summary_->Count() : -1;
        update();
    }
}

void ReviewView::ShowSpan(TimePoint from, TimePoint to) {
    SetSpan(from, std::chrono::duration_cast<Nanoseconds>(to - from), false);
}

void ReviewView::SetSpan(TimePoint from, Nanoseconds span, bool whole) {
    const auto run = WholeSpan();
    if (!run) return;
    const int width = std::max(PlotArea().width(), 1);
    const Nanoseconds least = kLeastColumnSpan * width;
    if (span >= run->second) {
        // No further out than the whole run.
        from = run->first;
        span = run->second;
        whole = true;
    }
    span = std::max(span, least);
    // The run stays at least partly in view.
    const TimePoint earliest = run->first - span * 9 / 10;
    const TimePoint latest = run->first + run->second - span / 10;
    from = std::clamp(from, earliest, std::max(earliest, latest));
    const bool changed = from != from_ || span != span_ || whole != whole_;
    from_ = from;
    span_ = span;
    whole_ = whole;
    ReadColumns();
    update();
    if (changed) emit spanChanged();
}

QRect ReviewView::PlotArea() const {
    const QFontMetrics metrics(font());
    const int top = metrics.height() + 8 + kMarkBand;
    const int bottom = metrics.height() + 10;
    const int right = kRightMargin + (display_ == Display::Heatmap ? kScaleRoom : 0);
    return QRect(kLeftMargin, top, std::max(width() - kLeftMargin - right, 1),
                 std::max(height() - top - bottom, 1));
}

QRect ReviewView::ScaleBar() const {
    const QRect plot = PlotArea();
    return QRect(plot.right() + 1 + kRightMargin, plot.top(), kScaleBar, plot.height());
}

double ReviewView::YOf(double seconds) const { return LogAxis{logLow_, logHigh_}.YOf(PlotArea(), seconds); }

int ReviewView::BinAt(double y) const {
    return HeatBinOf(
        static_cast<float>(LogAxis{logLow_, logHigh_}.SecondsAt(PlotArea(), std::floor(y) + 0.5)));
}

void ReviewView::SetDisplay(Display display) {
    if (display == display_) return;
    display_ = display;
    // The plot narrows for the scale, or widens back.
    if (whole_) {
        ShowWhole();
    } else {
        SetSpan(from_, span_, false);
    }
    UpdateReadout();
    update();
}

void ReviewView::SetPercentileWindows(std::optional<Nanoseconds> length) {
    windowsAsked_ = length;
    percentilesCount_ = -1;
    // A run laid over gets its lines of the same length.
    if (overlay_) {
        ReadColumns();
    } else {
        ReadPercentiles();
    }
    update();
}

void ReviewView::ReadPercentiles() {
    if (!summary_ || !windowsAsked_ || summary_->Count() == 0) {
        percentiles_ = {};
        return;
    }
    if (*windowsAsked_ == kFitsZoom) {
        const long long wanted = span_.count() * kFitWindowPixels / std::max(PlotArea().width(), 1);
        long long step = kWindowSteps.back();
        for (long long candidate : kWindowSteps) {
            if (candidate >= wanted) {
                step = candidate;
                break;
            }
        }
        percentiles_ = PercentilesOver(*summary_, from_, To(), Nanoseconds(step));
        percentilesCount_ = -1;
        return;
    }
    // A fixed length: the whole run's windows, made again only as it grows,
    // and then at most once in kPercentilesEvery (10^8 samples take tens of
    // milliseconds, more than a frame).
    if (*windowsAsked_ == percentilesLength_ && percentilesCount_ >= 0) {
        if (summary_->Count() == percentilesCount_) return;
        if (percentilesMade_.isValid() && percentilesMade_.elapsed() < kPercentilesEvery) return;
    }
    percentilesMade_.start();
    percentiles_ = PercentilesOver(*summary_, *summary_->First(), *summary_->Last() + TimePoint::duration(1),
                                   *windowsAsked_);
    percentilesCount_ = summary_->Count();
    percentilesLength_ = *windowsAsked_;
}

std::optional<PercentileWindow> ReviewView::WorstWindow(std::size_t which) const {
    std::optional<PercentileWindow> worst;
    for (const PercentileWindow& window : percentiles_.windows) {
        if (window.to <= from_ || window.from >= To()) continue;
        if (!worst || window.values[which] > worst->values[which]) worst = window;
    }
    return worst;
}

QString ReviewView::WorstText(std::size_t which) const {
    const std::optional<PercentileWindow> worst = WorstWindow(which);
    if (!worst) return {};
    const auto [from, to] = SpanEndsText(worst->from, worst->to);
    return QStringLiteral("worst %1: %2–%3, %4")
        .arg(QLatin1String(kPercentileNames[which]), ToQString(from), ToQString(to),
             ToQString(DurationText(worst->values[which], LocaleDecimalPoint())));
}

QRect ReviewView::MarkBand() const {
    const QRect plot = PlotArea();
    return QRect(plot.left() - 1, plot.top() - kMarkBand, plot.width() + 2, kMarkRow * 4);
}

ReviewView::TimePoint ReviewView::TimeAt(double x) const {
    const QRect plot = PlotArea();
    const long double share = (x - plot.left()) / static_cast<long double>(plot.width());
    return from_ + Nanoseconds(static_cast<long long>(std::floor(share * span_.count())));
}

double ReviewView::XOf(TimePoint when) const {
    const QRect plot = PlotArea();
    const long double share = std::chrono::duration_cast<Nanoseconds>(when - from_).count() /
                              static_cast<long double>(span_.count());
    return plot.left() + static_cast<double>(share * plot.width());
}

void ReviewView::ZoomAbout(double factor, double x) {
    if (factor <= 0) return;
    const TimePoint at = TimeAt(x);
    const QRect plot = PlotArea();
    Nanoseconds span(static_cast<long long>(std::llround(span_.count() / factor)));
    // At the zoom's limits the time at `x` stays where it is too.
    span = std::max(span, kLeastColumnSpan * plot.width());
    if (const auto whole = WholeSpan(); whole && span >= whole->second) {
        ShowWhole();
        return;
    }
    const double share = (x - plot.left()) / plot.width();
    const TimePoint from = at - Nanoseconds(static_cast<long long>(std::llround(share * span.count())));
    SetSpan(from, span, false);
}

void ReviewView::PanBy(double pixels) {
    const double perPixel = static_cast<double>(span_.count()) / PlotArea().width();
    SetSpan(from_ - Nanoseconds(static_cast<long long>(std::llround(pixels * perPixel))), span_, false);
}

void ReviewView::ReadColumns() {
    const QRect plot = PlotArea();
    countRead_ = summary_ ? summary_->Count() : -1;
    overlayColumns_.clear();
    overlayCountRead_ = -1;
    if (!summary_) {
        columns_.assign(static_cast<std::size_t>(plot.width()), SummaryColumn{});
        heat_ = {};
        heatMost_ = 0;
        percentiles_ = {};
        return;
    }
    columns_ = summary_->Columns(from_, from_ + span_, plot.width());
    if (overlay_ && overlay_->summary) {
        overlayCountRead_ = overlay_->summary->Count();
        overlayColumns_ = overlay_->summary->Columns(from_ - overlay_->shift, from_ + span_ - overlay_->shift,
                                                     plot.width());
    }
    // One value axis for both runs.
    float least = 0, most = 0;
    bool any = false;
    for (const std::vector<SummaryColumn>* columns : {&columns_, &overlayColumns_}) {
        for (const SummaryColumn& column : *columns) {
            if (column.Empty()) continue;
            least = any ? std::min(least, column.min) : column.min;
            most = any ? std::max(most, column.max) : column.max;
            any = true;
        }
    }
    if (display_ == Display::Heatmap) {
        heat_ = summary_->Heat(from_, from_ + span_, plot.width());
        heatMost_ = heat_.Most();
    } else {
        heat_ = {};
        heatMost_ = 0;
    }
    ReadPercentiles();
    overlayHeat_ = {};
    overlayHeatMost_ = 0;
    overlayPercentiles_ = {};
    if (overlay_ && overlay_->summary && overlay_->summary->Count() > 0) {
        const TimePoint from = from_ - overlay_->shift, to = from_ + span_ - overlay_->shift;
        if (display_ == Display::Heatmap) {
            overlayHeat_ = overlay_->summary->Heat(from, to, plot.width());
            overlayHeatMost_ = overlayHeat_.Most();
        }
        // The laid-over run's windows of the same length, on its own clock.
        if (percentiles_.length.count() > 0)
            overlayPercentiles_ = PercentilesOver(*overlay_->summary, from, to, percentiles_.length);
    }
    if (!any) return;
    double low = std::log10(std::max<double>(least, 1e-9));
    double high = std::log10(std::max<double>(most, 1e-9));
    const double pad = std::max(0.0, (kLeastDecades - (high - low)) / 2);
    low -= pad + 0.05;
    high += pad + 0.05;
    logLow_ = low;
    logHigh_ = high;
    UpdateReadout();
}

bool ReviewView::DrawsPoints() const {
    return std::ranges::all_of(columns_, [](const SummaryColumn& column) { return column.count <= 1; });
}

void ReviewView::SetOverlay(std::optional<Overlay> overlay) {
    if (overlay && !overlay->summary) overlay.reset();
    // None taken away: the span shown stays.
    if (!overlay && !overlay_) return;
    overlay_ = std::move(overlay);
    // A screen reader hears the legend with the view's name.
    setAccessibleName(
        overlay_ ? QStringLiteral("%1, two runs laid one over the other: %2; %3; %4")
                       .arg(kAccessibleName, overlay_->legendA, overlay_->legendB, overlay_->alignment)
                 : kAccessibleName);
    ShowWhole();
    UpdateReadout();
}

void ReviewView::SetOverlayDrawing(OverlayDrawing drawing) {
    overlayDrawing_ = std::move(drawing);
    update();
}

QColor ReviewView::OverlayColour(bool picture) const {
    const QColor background =
        picture ? PlotColours::Picture().background : PlotColours::Screen(palette()).background;
    return FirstReadableOn(background,
                           {kSecondOrange, kSecondOrange.lighter(140), kSecondOrange.darker(140)});
}

QRect ReviewView::LegendArea() const {
    if (!overlay_) return {};
    const QFontMetrics metrics(font());
    const QRect plot = PlotArea();
    int textWidth = 0;
    for (const QString& line : {overlay_->legendA, overlay_->legendB, overlay_->alignment})
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    const int lines = overlay_->alignment.isEmpty() ? 2 : 3;
    const int width = std::min(kLegendSwatch + 3 * kLegendPadding + textWidth, plot.width() - 2);
    const int height = std::min(lines * metrics.height() + 2 * kLegendPadding, plot.height() - 2);
    return QRect(plot.right() - width, plot.top() + 1, width, height);
}

void ReviewView::DrawColumns(QPainter& painter, const std::vector<SummaryColumn>& columns, const QRect& plot,
                             const std::function<double(double)>& yOf, const QColor& colour, bool picture,
                             bool stallsOnly) {
    // Per column the least to the largest, joined to the neighbours by the
    // first and the last; or points.
    const bool points =
        std::ranges::all_of(columns, [](const SummaryColumn& column) { return column.count <= 1; });
    QList<QLineF> lines;
    QList<QPointF> dots;
    lines.reserve(static_cast<qsizetype>(columns.size()) * 2);
    std::optional<double> lastY;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SummaryColumn& column = columns[i];
        if (column.Empty()) continue;
        const double x = plot.left() + static_cast<double>(i) + 0.5;
        if (stallsOnly) continue;
        if (points) {
            dots.push_back(QPointF(x, yOf(column.min)));
            continue;
        }
        if (lastY) lines.push_back(QLineF(x - 1, *lastY, x, yOf(column.first)));
        lines.push_back(QLineF(x, yOf(column.min), x, yOf(column.max)));
        lastY = yOf(column.last);
    }
    painter.save();
    painter.setClipRect(plot);
    // On screen a cosmetic pen, one pixel wide, drawn by the raster engine's
    // own line routine instead of its stroker: several times faster for a
    // thousand or more tall lines. The picture, drawn at twice the scale,
    // keeps lines of a whole point.
    painter.setPen(QPen(colour, picture ? 1.0 : 0.0));
    painter.drawLines(lines);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    for (const QPointF& dot : dots) painter.drawEllipse(dot, kPointRadius, kPointRadius);
    // A stall's column gets a dot at its largest in its mark's colour.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SummaryColumn& column = columns[i];
        if (column.stalls == 0) continue;
        for (StallMark mark : kStallMarks) {
            if (!column.Has(mark)) continue;
            const QColor markColour = MarkColour(mark);
            painter.setPen(markColour);
            painter.setBrush(markColour);
            painter.drawEllipse(QPointF(plot.left() + static_cast<double>(i) + 0.5, yOf(column.max)),
                                kPointRadius, kPointRadius);
            break;
        }
    }
    painter.restore();
}

void ReviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Paint(painter, PlotColours::Screen(palette()), false);
}

void ReviewView::Paint(QPainter& painter, const PlotColours& colours, bool picture) const {
    const QRect plot = PlotArea();
    const QFontMetrics metrics(font());
    painter.fillRect(rect(), colours.background);
    painter.setFont(font());

    // The band above: the readout on screen, the caption in the picture.
    // The percentile lines' legend at its right, when they are drawn.
    const QString length = QStringLiteral("over %1 windows").arg(LengthText(percentiles_.length));
    double legendWidth = 0;
    if (!percentiles_.windows.empty()) {
        for (const char* name : kPercentileNames)
            legendWidth += 22 + metrics.horizontalAdvance(QLatin1String(name)) + 10;
        legendWidth += metrics.horizontalAdvance(length) + 4;
    }
    const int right = rect().right() - kRightMargin;
    const QRect band(kLeftMargin, 4, std::max(1, right - kLeftMargin - static_cast<int>(legendWidth) - 12),
                     metrics.height());
    const QString top = picture || readout_.isEmpty() ? caption_ : readout_;
    painter.setPen(picture || readout_.isEmpty() ? colours.context : colours.figures);
    painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(top, Qt::ElideRight, band.width()));

    // The value axis: decades, and 2 and 5 between when few are shown. The
    // plot by value: the overlay's canvas keeps this beyond the paint.
    const auto yOf = [this, plot](double seconds) {
        const double log = std::log10(std::max(seconds, 1e-9));
        const double share = (log - logLow_) / (logHigh_ - logLow_);
        return plot.bottom() + 1 - share * plot.height();
    };
    const std::string point = LocaleDecimalPoint();
    const bool fine = logHigh_ - logLow_ < 2.5;
    painter.setPen(colours.grid);
    for (int decade = static_cast<int>(std::floor(logLow_)); decade <= std::ceil(logHigh_); ++decade) {
        for (double multiple : {1.0, 2.0, 5.0}) {
            if (multiple != 1.0 && !fine) continue;
            const double value = multiple * std::pow(10.0, decade);
            const double log = std::log10(value);
            if (log < logLow_ || log > logHigh_) continue;
            const double y = yOf(value);
            painter.setPen(colours.grid);
            painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            painter.setPen(colours.axisText);
            painter.drawText(QRectF(0, y - metrics.height() / 2.0, kLeftMargin - 6, metrics.height()),
                             Qt::AlignRight | Qt::AlignVCenter, ToQString(DurationText(value, point)));
        }
    }

    // The time axis: round local times, far enough apart for their labels.
    for (const TimeTick& tick : TimeTicks()) {
        painter.setPen(colours.grid);
        painter.drawLine(QPointF(tick.x, plot.top()), QPointF(tick.x, plot.bottom()));
        painter.setPen(colours.axis);
        painter.drawLine(QPointF(tick.x, plot.bottom() + 1), QPointF(tick.x, plot.bottom() + 5));
        if (tick.text.isEmpty()) continue;
        painter.setPen(colours.axisText);
        painter.drawText(tick.label, Qt::AlignHCenter | Qt::AlignTop, tick.text);
    }
    painter.setPen(colours.axis);
    painter.drawRect(plot.adjusted(-1, -1, 0, 0));

    const LogAxis axis{logLow_, logHigh_};
    if (display_ == Display::Heatmap) {
        painter.save();
        painter.setClipRect(plot);
        // Laid over by another run, each is drawn in its own colour.
        const HeatStyle style = overlay_ && overlay_->summary ? HeatStyle{colours.line} : HeatStyle{};
        DrawHeatmap(painter, plot, heat_, axis, heatMost_, style);
        painter.restore();
        painter.setPen(colours.axis);
        const QRect bar = ScaleBar();
        if (heatMost_ > 0) {
            DrawHeatScale(painter, bar, heatMost_, colours.axisText, style);
            painter.setPen(colours.axis);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(bar.adjusted(-1, -1, 0, 0));
        }
    }

    // The samples of A (over the heatmap, which draws them as cells, only
    // their stalls' dots); over them B's, where a run is laid over, in its own
    // colour, drawn as it is asked to be.
    DrawColumns(painter, columns_, plot, yOf, colours.line, picture, display_ == Display::Heatmap);
    if (overlay_ && overlay_->summary) {
        const OverlayCanvas canvas{.plot = plot,
                                   .from = from_ - overlay_->shift,
                                   .to = from_ + span_ - overlay_->shift,
                                   .columns = &overlayColumns_,
                                   .colour = OverlayColour(picture),
                                   .yOf = yOf,
                                   .picture = picture};
        painter.save();
        painter.setClipRect(plot);
        if (overlayDrawing_) {
            overlayDrawing_(painter, *overlay_->summary, canvas);
        } else if (display_ == Display::Heatmap) {
            DrawHeatmap(painter, plot, overlayHeat_, axis, overlayHeatMost_, HeatStyle{canvas.colour});
            DrawColumns(painter, overlayColumns_, plot, yOf, canvas.colour, picture, true);
        } else {
            DrawColumns(painter, overlayColumns_, plot, yOf, canvas.colour, picture);
        }
        if (!overlayDrawing_ && !overlayPercentiles_.windows.empty()) {
            const QColor c = canvas.colour;
            DrawPercentileLines(painter, plot, overlayPercentiles_, canvas.from, span_, axis,
                                {c.lighter(140), c, c.darker(150)}, picture ? 1.0 : 1.5);
        }
        painter.restore();
        PaintLegend(painter, colours, picture);
    }

    // The percentile lines, and what they are in the band above.
    if (!percentiles_.windows.empty()) {
        const std::array<QColor, 3> lineColours = PercentileColours();
        DrawPercentileLines(painter, plot, percentiles_, from_, span_, axis, lineColours,
                            picture ? 1.0 : 1.5);
        double x = right - legendWidth;
        const double y = 4;
        for (std::size_t p = 0; p < kPercentileNames.size(); ++p) {
            painter.setPen(QPen(lineColours[p], 3));
            painter.drawLine(QPointF(x, y + metrics.height() / 2.0),
                             QPointF(x + 16, y + metrics.height() / 2.0));
            x += 22;
            painter.setPen(colours.axisText);
            const QString name = QLatin1String(kPercentileNames[p]);
            painter.drawText(QRectF(x, y, 200, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
            x += metrics.horizontalAdvance(name) + 10;
        }
        painter.drawText(QRectF(x, y, 400, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, length);
    }

    // The stalls' band: a row for each mark, three pixels wide a stall, so
    // that none is lost at any zoom.
    const int bandTop = MarkBand().top();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const SummaryColumn& column = columns_[i];
        if (column.stalls == 0) continue;
        for (std::size_t k = 0; k < kStallMarks.size(); ++k) {
            if (!column.Has(kStallMarks[k])) continue;
            painter.fillRect(QRect(plot.left() + static_cast<int>(i) - 1,
                                   bandTop + static_cast<int>(k) * kMarkRow, 3, kMarkRow),
                             MarkColour(kStallMarks[k]));
        }
    }

    // The pointer's column, and a span being dragged.
    if (!picture && pointer_ && drag_ != Drag::Select) {
        painter.setPen(QPen(colours.cursor, 1.0, Qt::DotLine));
        const double x = std::floor(*pointer_) + 0.5;
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        if (display_ == Display::Heatmap && pointerY_) {
            // The cell's value range, across the pointer's column.
            const int bin = BinAt(*pointerY_);
            const double top = std::max<double>(yOf(HeatBinHigh(bin)), plot.top());
            const double bottom = std::min<double>(yOf(std::max(HeatBinLow(bin), 1e-9)), plot.bottom() + 1);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(x - 3, top, 6, bottom - top));
        }
    }
    if (!picture && drag_ == Drag::Select) {
        QColor shade = colours.cursor;
        shade.setAlpha(60);
        const double left = std::min(pressedAt_.x(), selectTo_);
        const double right = std::max(pressedAt_.x(), selectTo_);
        painter.fillRect(QRectF(left, plot.top(), right - left, plot.height()), shade);
    }
    if (!picture && hasFocus()) {
        painter.setPen(QPen(colours.cursor, 1.0, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void ReviewView::PaintLegend(QPainter& painter, const PlotColours& colours, bool picture) const {
    const QRect area = LegendArea();
    if (area.isEmpty()) return;
    const QFontMetrics metrics(font());
    painter.save();
    painter.setPen(colours.axis);
    painter.setBrush(colours.background);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    const struct {
        const QString& text;
        std::optional<QColor> colour;
    } lines[] = {{overlay_->legendA, colours.line},
                 {overlay_->legendB, OverlayColour(picture)},
                 {overlay_->alignment, std::nullopt}};
    int y = area.top() + kLegendPadding;
    const int textLeft = area.left() + 2 * kLegendPadding + kLegendSwatch;
    for (const auto& line : lines) {
        if (line.text.isEmpty()) continue;
        if (line.colour) {
            painter.fillRect(QRect(area.left() + kLegendPadding, y + (metrics.height() - kLegendSwatch) / 2,
                                   kLegendSwatch, kLegendSwatch),
                             *line.colour);
        }
        painter.setPen(line.colour ? colours.figures : colours.context);
        const QRect textArea(textLeft, y, area.right() - textLeft - kLegendPadding, metrics.height());
        painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(line.text, Qt::ElideRight, textArea.width()));
        y += metrics.height();
    }
    painter.restore();
}

std::vector<ReviewView::TimeTick> ReviewView::TimeTicks() const {
    std::vector<TimeTick> ticks;
    if (span_.count() <= 0) return ticks;
    const QRect plot = PlotArea();
    const QFontMetrics metrics(font());
    const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00.0000")) + 16;
    long long step = kTimeSteps.back();
    for (long long candidate : kTimeSteps) {
        if (candidate * static_cast<long double>(plot.width()) / span_.count() >= labelWidth) {
            step = candidate;
            break;
        }
    }
    const Nanoseconds offset = LocalOffset(from_);
    const long long localFrom = (from_.time_since_epoch() + offset).count();
    long long tick = localFrom - ((localFrom % step) + step) % step;
    // The right-hand end of the label before, and the last pixel a label may
    // cover.
    double before = -1e9;
    const double rightmost = width() - 2.0;
    for (; tick < localFrom + span_.count(); tick += step) {
        const TimePoint when =
            TimePoint(std::chrono::duration_cast<TimePoint::duration>(Nanoseconds(tick) - offset));
        TimeTick shown{.x = XOf(when), .text = TickTimeText(when, step), .label = {}};
        if (shown.x < plot.left()) continue;
        const double textWidth = metrics.horizontalAdvance(shown.text) + 2.0;
        shown.label = QRectF(shown.x - textWidth / 2, plot.bottom() + 5, textWidth, metrics.height() + 4);
        if (shown.label.right() > rightmost) shown.label.moveRight(rightmost);
        if (shown.label.left() < before + 4) {
            shown.text.clear();
        } else {
            before = shown.label.right();
        }
        ticks.push_back(shown);
    }
    return ticks;
}

std::size_t ReviewView::NearestShown(const std::vector<SummaryColumn>& columns, std::size_t i) {
    const bool points =
        std::ranges::all_of(columns, [](const SummaryColumn& column) { return column.count <= 1; });
    if (!columns[i].Empty() || !points) return i;
    // Points are small: the readout tells of the nearest within reach.
    for (std::size_t reach = 1; reach <= kPointReach; ++reach) {
        if (i >= reach && !columns[i - reach].Empty()) return i - reach;
        if (i + reach < columns.size() && !columns[i + reach].Empty()) return i + reach;
    }
    return i;
}

QString ReviewView::ReadoutAt(double x, double y) const {
    const QRect plot = PlotArea();
    if (display_ != Display::Heatmap || y < plot.top() || y > plot.bottom()) return ReadoutAt(x);
    if (x < plot.left() || x >= plot.left() + plot.width() || !summary_) return {};
    const auto i = static_cast<int>(x - plot.left());
    if (i >= heat_.width) return {};
    const int bin = BinAt(y);
    const std::string point = LocaleDecimalPoint();
    const auto [from, to] = SpanEndsText(TimeAt(plot.left() + i), TimeAt(plot.left() + i + 1));
    const double low = HeatBinLow(bin), high = HeatBinHigh(bin);
    const QString range =
        bin == 0 ? QStringLiteral("under %1").arg(ToQString(DurationText(high, point)))
        : bin + 1 == kHeatBins
            ? QStringLiteral("%1 or more").arg(ToQString(DurationText(low, point)))
            : QStringLiteral("%1 to %2")
                  .arg(ToQString(DurationText(low, point)), ToQString(DurationText(high, point)));
    const auto count = static_cast<long long>(heat_.Count(i, bin));
    return QStringLiteral("%1 to %2 · %3 · %4")
        .arg(ToQString(from), ToQString(to), range,
             count == 1 ? QStringLiteral("1 sample") : QStringLiteral("%1 samples").arg(Count(count)));
}

QString ReviewView::ColumnReadout(const RunSummary& summary, const std::vector<SummaryColumn>& columns,
                                  std::size_t i, TimePoint columnFrom, TimePoint columnTo, TimePoint at) {
    const SummaryColumn& column = columns[i];
    const std::string point = LocaleDecimalPoint();
    if (column.Empty()) return ToQString(TimeOfDayText(at)) + QStringLiteral(" · no sample");
    if (column.count == 1) {
        const std::vector<JudgedSample> samples = summary.SamplesIn(columnFrom, columnTo);
        if (!samples.empty()) {
            const JudgedSample& judged = samples.front();
            const StampedSample& sample = judged.sample;
            QString text = QStringLiteral("%1 · run %2 · sample %3 · %4")
                               .arg(ToQString(TimeOfDayText(sample.stamp.when)), Count(sample.stamp.run),
                                    Count(sample.stamp.number), ToQString(SplitText(sample, point)));
            if (judged.IsStall()) {
                text += QStringLiteral(" · stall, %1 × p25")
                            .arg(ToQString(RuleSideText(judged.TimesReference(), kStallFactor, {point})));
                // Who else was writing around it, which only the list of stalls keeps.
                if (const std::optional<JudgedSample> listed = summary.ListedStall(sample.stamp);
                    listed && listed->Others())
                    text += QStringLiteral(" · ") + ToQString(OthersReadout(*listed->Others(), point));
            }
            return text;
        }
        return QStringLiteral("%1 · 1 sample · %2")
            .arg(ToQString(TimeOfDayText(columnFrom)), ToQString(DurationText(column.max, point)));
    }
    QString text = QStringLiteral("%1 to %2 · %3 samples · min %4 · max %5")
                       .arg(ToQString(TimeOfDayText(columnFrom)), ToQString(TimeOfDayText(columnTo)),
                            Count(column.count), ToQString(DurationText(column.min, point)),
                            ToQString(DurationText(column.max, point)));
    if (column.stalls > 0)
        text += column.stalls == 1 ? QStringLiteral(" · 1 stall")
                                   : QStringLiteral(" · %1 stalls").arg(Count(column.stalls));
    return text;
}

QString ReviewView::ReadoutAt(double x) const {
    const QRect plot = PlotArea();
    if (x < plot.left() || x >= plot.left() + plot.width() || !summary_) return {};
    const auto at = static_cast<std::size_t>(x - plot.left());
    if (at >= columns_.size()) return {};
    const auto columnEdge = [&](std::size_t i) { return TimeAt(plot.left() + static_cast<double>(i)); };
    const std::size_t i = NearestShown(columns_, at);
    QString readoutA = ColumnReadout(*summary_, columns_, i, columnEdge(i), columnEdge(i + 1), TimeAt(x));
    if (!overlay_ || !overlay_->summary || at >= overlayColumns_.size()) return readoutA;
    // B's column at the same place, on B's own clock.
    const std::size_t j = NearestShown(overlayColumns_, at);
    const QString readoutB =
        ColumnReadout(*overlay_->summary, overlayColumns_, j, columnEdge(j) - overlay_->shift,
                      columnEdge(j + 1) - overlay_->shift, TimeAt(x) - overlay_->shift);
    return QStringLiteral("A: %1 | B: %2").arg(readoutA, readoutB);
}

void ReviewView::PointAt(std::optional<double> x) {
    pointer_ = x;
    if (!x) pointerY_.reset();
    UpdateReadout();
    update();
}

void ReviewView::PointAt(QPointF at) {
    pointerY_ = at.y();
    PointAt(std::optional(at.x()));
}

void ReviewView::UpdateReadout() {
    const QString readout = !pointer_   ? QString()
                            : pointerY_ ? ReadoutAt(*pointer_, *pointerY_)
                                        : ReadoutAt(*pointer_);
    if (readout == readout_) return;
    readout_ = readout;
    setAccessibleDescription(readout_);
    emit readoutChanged(readout_);
}

QImage ReviewView::Picture() {
    QImage picture((QSizeF(size()) * kDocumentPictureScale).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(kDocumentPictureScale);
    QPainter painter(&picture);
    Paint(painter, PlotColours::Picture(), true);
    painter.end();
    SizeForDocuments(picture);
    return picture;
}

void ReviewView::PaintPicture(QPainter& painter) const { Paint(painter, PlotColours::Picture(), true); }

void ReviewView::resizeEvent(QResizeEvent*) {
    if (whole_) {
        ShowWhole();
    } else {
        ReadColumns();
    }
}

void ReviewView::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) return;
    ZoomAbout(std::pow(kZoomStep, notches), event->position().x());
    PointAt(event->position().x());
    event->accept();
}

void ReviewView::mousePressEvent(QMouseEvent* event) {
    pressedAt_ = event->position();
    pressedFrom_ = from_;
    selectTo_ = event->position().x();
    const bool select = event->button() == Qt::RightButton ||
                        (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ShiftModifier));
    if (select) {
        drag_ = Drag::Select;
    } else if (event->button() == Qt::LeftButton) {
        drag_ = Drag::Pan;
        setCursor(Qt::ClosedHandCursor);
    }
    event->accept();
}

void ReviewView::mouseMoveEvent(QMouseEvent* event) {
    const double x = event->position().x();
    if (drag_ == Drag::Pan) {
        const double perPixel = static_cast<double>(span_.count()) / PlotArea().width();
        const Nanoseconds moved(static_cast<long long>(std::llround((x - pressedAt_.x()) * perPixel)));
        SetSpan(pressedFrom_ - moved, span_, false);
    } else if (drag_ == Drag::Select) {
        selectTo_ = x;
    }
    PointAt(event->position());
}

void ReviewView::mouseReleaseEvent(QMouseEvent* event) {
    if (drag_ == Drag::Select) {
        const double left = std::min(pressedAt_.x(), selectTo_);
        const double right = std::max(pressedAt_.x(), selectTo_);
        drag_ = Drag::None;
        if (right - left >= 3) ShowSpan(TimeAt(left), TimeAt(right));
    }
    drag_ = Drag::None;
    unsetCursor();
    PointAt(event->position());
}

void ReviewView::mouseDoubleClickEvent(QMouseEvent*) { ShowWhole(); }

void ReviewView::keyPressEvent(QKeyEvent* event) {
    const QRect plot = PlotArea();
    const double middle = plot.left() + plot.width() / 2.0;
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            ZoomAbout(kZoomStep, middle);
            break;
        case Qt::Key_Minus:
            ZoomAbout(1 / kZoomStep, middle);
            break;
        case Qt::Key_Left:
            PanBy(plot.width() / 8.0);
            break;
        case Qt::Key_Right:
            PanBy(-plot.width() / 8.0);
            break;
        case Qt::Key_Home:
            ShowWhole();
            break;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            if (display_ != Display::Heatmap) {
                QWidget::keyPressEvent(event);
                return;
            }
            // The readout's cell a bin up or down, in the pointer's column or the middle one.
            if (!pointer_) pointer_ = middle;
            const int bin = pointerY_ ? BinAt(*pointerY_) : BinAt(plot.center().y());
            const int next = std::clamp(bin + (event->key() == Qt::Key_Up ? 1 : -1), 0, kHeatBins - 1);
            const double low = std::max(HeatBinLow(next), 1e-9);
            const double high = std::min(HeatBinHigh(next), 1e4);
            const double y = YOf(std::sqrt(low * high));
            pointerY_ = std::clamp(y, static_cast<double>(plot.top()), static_cast<double>(plot.bottom()));
            update();
            break;
        }
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    UpdateReadout();
    event->accept();
}

void ReviewView::leaveEvent(QEvent*) { PointAt(std::nullopt); }

void ReviewView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) ReadColumns();
    QWidget::changeEvent(event);
}

}  // namespace zarvel
