/*
 * Draws a strip of the whole run for a QCustomPlot layout, aligned horizontally with a given axis
 * rect: a lane of stall marks over a band of samples, with time-of-day ticks under it. Each
 * drawing derives its rectangles from the element's rect and the axis rect, takes its columns from
 * ReadColumns (which reuses a cached Reading while rereading would cost too much), rebuilds the
 * log scale from those columns, and then paints the shown span, the band, the marks and the ticks
 * in that order. RowOf uses the scale that draw stores in logLow_ and logHigh_, so rows asked for
 * between drawings follow the last drawing. Column placement in ColumnOf and TimeAt is integer
 * pixels from the band's left.
 */
#include "widgets/run_strip.h"

#include <QFontMetrics>
#include <QPainter>

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/local_time.h"
#include "widgets/qt_text.h"

namespace zarvel {
namespace {

// These heights, with the font's line height, add up to Height(); LineRect and MarkRect stack the
// lane, the gap and the band in this order.
constexpr int kTopMargin = 4;
constexpr int kLaneHeight = 6;  // the stalls' marks
constexpr int kLaneGap = 1;
constexpr int kBandHeight = 24;  // the samples
constexpr int kTickLength = 3;
constexpr int kBottomMargin = 1;
// A mark two pixels wide stands out on screen; the next column's mark, drawn
// after it, keeps its own pixel.
constexpr int kMarkWidth = 2;
// The rows' span is drawn at least this wide, so that it shows on a long run.
constexpr int kLeastSpanWidth = 3;

const QString kStripLabel = QStringLiteral("Whole run");

using Nanoseconds = std::chrono::nanoseconds;

// Round steps of the time axis, the shortest first.
constexpr std::array<long long, 22> kTimeSteps{
    100'000'000LL,        200'000'000LL,        500'000'000LL,        1'000'000'000LL,
    2'000'000'000LL,      5'000'000'000LL,      10'000'000'000LL,     15'000'000'000LL,
    30'000'000'000LL,     60'000'000'000LL,     120'000'000'000LL,    300'000'000'000LL,
    600'000'000'000LL,    900'000'000'000LL,    1'800'000'000'000LL,  3'600'000'000'000LL,
    7'200'000'000'000LL,  10'800'000'000'000LL, 21'600'000'000'000LL, 43'200'000'000'000LL,
    86'400'000'000'000LL, 172'800'000'000'000LL};

// The zone's offset from UTC at `when`, as the times of day are told.
Nanoseconds ZoneOffset(std::chrono::system_clock::time_point when) {
    // A failing localtime_r gives an offset of 0, so the ticks fall at round UTC times.
    const time_t seconds = std::chrono::system_clock::to_time_t(when);
    struct tm local {};
    if (!localtime_r(&seconds, &local)) return Nanoseconds(0);
    return std::chrono::seconds(local.tm_gmtoff);
}

// "14:03", "14:03:20" or "14:03:20.5": as much of the time of day as the step needs.
QString TimeLabel(std::chrono::system_clock::time_point when, long long stepNanoseconds) {
    const std::string text = TimeOfDayText(when);
    // The step picks the prefix: 5 characters for steps of a minute or more, 8 for a second or
    // more, else 10; the min with the text's size keeps substr within a shorter text.
    const std::size_t length = stepNanoseconds >= 60'000'000'000LL  ? 5
                               : stepNanoseconds >= 1'000'000'000LL ? 8
                                                                    : 10;
    return ToQString(text.substr(0, std::min(length, text.size())));
}

}  // namespace

RunStrip::RunStrip(QCustomPlot* plot, const QCPAxisRect* alignedWith)
    : QCPLayoutElement(plot), alignedWith_(alignedWith) {
    // Fixes the element's height from the start, before any SetFont from outside.
    SetFont(plot->font());
}

void RunStrip::SetFont(const QFont& font) {
    font_ = font;
    // Equal minimum and maximum heights let the layout stretch only the width.
    setMinimumSize(0, Height());
    setMaximumSize(QWIDGETSIZE_MAX, Height());
}

int RunStrip::Height() const {
    // With a 14 px font line this is 4 + 6 + 1 + 24 + 3 + 14 + 1 = 53 px.
    return kTopMargin + kLaneHeight + kLaneGap + kBandHeight + kTickLength + QFontMetrics(font_).height() +
           kBottomMargin;
}

QRect RunStrip::MarkRect() const {
    const QRect plot = alignedWith_->rect();
    // Only the left and width come from the axis rect, so the strip's columns line up with the
    // plot's pixels; the top comes from this element's own rect.
    return QRect(plot.left(), mRect.top() + kTopMargin, plot.width(), kLaneHeight);
}

QRect RunStrip::LineRect() const {
    const QRect lane = MarkRect();
    return QRect(lane.left(), lane.bottom() + 1 + kLaneGap, lane.width(), kBandHeight);
}

std::optional<RunStrip::Range> RunStrip::TimeRange() const {
    if (!summary_) return std::nullopt;
    const std::optional<TimePoint> first = summary_->First(), last = summary_->Last();
    if (!first || !last) return std::nullopt;
    // The end is one nanosecond past the last sample, so a run of a single sample still has a span
    // of 1 and the last sample falls inside the range.
    return Range{*first, *last + Nanoseconds(1)};
}

int RunStrip::ColumnOf(const Range& range, TimePoint when) const {
    const int width = LineRect().width();
    const auto span = (range.to - range.from).count();
    if (width <= 0 || span <= 0) return 0;
    // Long double keeps nanosecond offsets times a pixel width from overflowing. For example, a
    // width of 100 over a span of 10 s puts from + 2.5 s at column 25; times outside the range
    // clamp to the first or last column.
    const long double at = static_cast<long double>((when - range.from).count()) * width / span;
    return static_cast<int>(std::clamp<long double>(std::floor(at), 0, width - 1));
}

std::optional<RunStrip::TimePoint> RunStrip::TimeAt(double x) const {
    const std::optional<Range> range = TimeRange();
    const QRect band = LineRect();
    if (!range || band.width() <= 0 || x < band.left() || x >= band.left() + band.width())
        return std::nullopt;
    const int column = static_cast<int>(std::floor(x)) - band.left();
    const long double span = static_cast<long double>((range->to - range->from).count());
    // Takes the middle of the column, (column + 0.5) span / width: at 100 px over 10 s, column 25
    // gives from + 2.55 s.
    const auto offset = static_cast<long long>((column + 0.5L) * span / band.width());
    return range->from + Nanoseconds(offset);
}

int RunStrip::RowOf(double seconds) const {
    const QRect band = LineRect();
    // Zero, negative and NaN seconds sit on the band's bottom row, since no logarithm is taken for
    // them.
    if (!(seconds > 0)) return band.bottom();
    const double share = std::clamp((std::log10(seconds) - logLow_) / (logHigh_ - logLow_), 0.0, 1.0);
    // For example, with logLow_ -3 and logHigh_ -1, 0.01 s has a share of 0.5 and on a 24 px band
    // sits lround(11.5) = 12 rows above the bottom.
    return band.bottom() - static_cast<int>(std::lround(share * (band.height() - 1)));
}

// Without antialiasing each column and mark covers whole pixels.
void RunStrip::applyDefaultAntialiasingHint(QCPPainter* painter) const { painter->setAntialiasing(false); }

void RunStrip::draw(QCPPainter* painter) {
    const QRect band = LineRect(), lane = MarkRect();
    if (band.width() < 2) return;
    painter->save();
    painter->setAntialiasing(false);
    QPainter& plain = *painter;

    plain.setPen(QPen(colours_.axis, 1));
    plain.setBrush(Qt::NoBrush);
    // One rectangle outlines both the lane and the band, a pixel outside each.
    plain.drawRect(QRect(band.left() - 1, lane.top() - 1, band.width() + 1, band.bottom() - lane.top() + 2));
    plain.setFont(font_);
    plain.setPen(colours_.axisText);
    // The label is drawn only in the room left of the band, keeping an 8 px gap.
    const int labelRoom = band.left() - mRect.left() - 8;
    if (labelRoom > 0) {
        const QString label = QFontMetrics(font_).elidedText(kStripLabel, Qt::ElideRight, labelRoom);
        plain.drawText(QRect(mRect.left(), lane.top(), labelRoom, band.bottom() - lane.top() + 1),
                       Qt::AlignRight | Qt::AlignVCenter, label);
    }

    if (const std::optional<Range> now = TimeRange()) {
        const Reading& read = *ReadColumns(*now, band.width());
        // The scale: from the run's least sample above 0 to its largest.
        double low = HUGE_VAL, high = 0;
        for (const SummaryColumn& column : read.columns) {
            if (column.Empty()) continue;
            if (column.min > 0) low = std::min(low, static_cast<double>(column.min));
            // A column's max above zero also lowers low, so a column whose min is 0 still sets the
            // scale's bottom from values above zero.
            if (column.max > 0) low = std::min(low, static_cast<double>(column.max));
            high = std::max(high, static_cast<double>(column.max));
        }
        // With no sample above zero, both ends are set at 1 ms; the widening below then gives that
        // value a band of its own.
        if (!(high > 0)) low = high = 1e-3;
        logLow_ = std::log10(low);
        logHigh_ = std::log10(high);
        if (logHigh_ - logLow_ < 1e-9) {
            // One value throughout: a line halfway up.
            logLow_ -= 0.5;
            logHigh_ += 0.5;
        }
        // Every part is drawn from read.range, the range the columns were read for, so the span,
        // the ticks and the columns agree even when the run has grown since that reading.
        DrawShownSpan(plain, read.range);
        DrawColumns(plain, read.columns);
        DrawMarks(plain, read.columns);
        DrawTimes(plain, read.range);
    } else {
        reading_.reset();
    }
    painter->restore();
}

const RunStrip::Reading* RunStrip::ReadColumns(const Range& range, int width) {
    const long long count = summary_->Count();
    const bool due =
        stale_ || !reading_ || static_cast<int>(reading_->columns.size()) != width ||
        reading_->range.from != range.from || count < reading_->count ||
        (count != reading_->count && sinceRead_.nsecsElapsed() >= kReadingShare * readNanoseconds_);
    if (due) {
        QElapsedTimer cost;
        cost.start();
        reading_ = Reading{range, count, summary_->Columns(range.from, range.to, width)};
        readNanoseconds_ = cost.nsecsElapsed();
        sinceRead_.start();
        stale_ = false;
    }
    return &*reading_;
}

void RunStrip::DrawShownSpan(QPainter& painter, const Range& range) const {
    // Nothing is drawn when no span is set or the span lies wholly outside the range.
    if (!shown_ || shown_->second < range.from || shown_->first >= range.to) return;
    const QRect band = LineRect();
    int left = band.left() + ColumnOf(range, std::max(shown_->first, range.from));
    // The end is held to the range's last nanosecond so that it maps to a column inside the band.
    int right = band.left() + ColumnOf(range, std::min(shown_->second, range.to - Nanoseconds(1)));
    if (right - left + 1 < kLeastSpanWidth) {
        // A span narrower than kLeastSpanWidth grows rightward first, capped at the band's right,
        // then leftward if the cap cut it short.
        right = std::min(band.right(), left + kLeastSpanWidth - 1);
        left = std::max(band.left(), right - kLeastSpanWidth + 1);
    }
    painter.setPen(QPen(Mix(colours_.line, colours_.background, 0.55), 1));
    painter.setBrush(Mix(colours_.line, colours_.background, 0.16));
    painter.drawRect(QRect(left, band.top(), right - left, band.height() - 1));
    painter.setBrush(Qt::NoBrush);
}

void RunStrip::DrawColumns(QPainter& painter, const std::vector<SummaryColumn>& columns) const {
    const int left = LineRect().left();
    QPen pen(Mix(colours_.line, colours_.background, 0.4), 1);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    // The band: each column from its least to its largest, joined to the
    // column before from that one's last sample to this one's first.
    std::optional<QPoint> last;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SummaryColumn& column = columns[i];
        if (column.Empty()) continue;
        const int x = left + static_cast<int>(i);
        // Empty columns are skipped, so the join runs straight across a gap to the next column
        // that holds samples.
        if (last) painter.drawLine(*last, QPoint(x, RowOf(column.first)));
        painter.drawLine(QPoint(x, RowOf(column.min)), QPoint(x, RowOf(column.max)));
        last = QPoint(x, RowOf(column.last));
    }
    // The largest sample of each column, joined.
    pen.setColor(colours_.line);
    painter.setPen(pen);
    std::optional<QPoint> previous;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].Empty()) continue;
        const QPoint at(left + static_cast<int>(i), RowOf(columns[i].max));
        // The first column draws a zero-length line, which the square cap turns into a dot, so a
        // column standing alone still shows.
        painter.drawLine(previous.value_or(at), at);
        previous = at;
    }
}

void RunStrip::DrawMarks(QPainter& painter, const std::vector<SummaryColumn>& columns) const {
    const QRect lane = MarkRect();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const SummaryColumn& column = columns[i];
        if (column.marks == 0) continue;
        // The lane shared by the causes the column holds, in the legend's order.
        std::vector<StallMark> held;
        for (StallMark mark : kStallMarks) {
            if (column.Has(mark)) held.push_back(mark);
        }
        // A column that counts marks but holds none of the listed causes still gets a mark,
        // coloured as Other.
        if (held.empty()) held.push_back(StallMark::Other);
        const int x = lane.left() + static_cast<int>(i);
        // The width is cut at the lane's right so the last column's mark stays inside the lane.
        const int width = std::min(kMarkWidth, lane.right() - x + 1);
        int top = lane.top();
        for (std::size_t k = 0; k < held.size(); ++k) {
            // The lane's height is split among the causes with integer division: 6 rows among 4
            // causes end at rows 1, 3, 4 and 6, giving slices of 1, 2, 1 and 2; each slice is at
            // least a pixel high.
            const int bottom = lane.top() + static_cast<int>((k + 1) * lane.height() / held.size());
            painter.fillRect(QRect(x, top, width, std::max(1, bottom - top)), MarkColour(held[k]));
            top = bottom;
        }
    }
}

void RunStrip::DrawTimes(QPainter& painter, const Range& range) const {
    const QRect band = LineRect();
    const QFontMetrics metrics(font_);
    const long long span = (range.to - range.from).count();
    // Few labels, each with room of three of its widths.
    long long step = kTimeSteps.back();
    for (long long candidate : kTimeSteps) {
        const int labelWidth = metrics.horizontalAdvance(TimeLabel(range.from, candidate));
        // Takes the shortest step whose pixels reach three label widths: at 600 px over 60 s a
        // second is 10 px, so a 50 px label needs 150 px and the first step that fits is 15 s. If
        // none fits, the longest step stays.
        if (static_cast<long double>(candidate) * band.width() / span >= 3.0 * labelWidth) {
            step = candidate;
            break;
        }
    }
    // The ticks at round times of day in the local zone.
    const long long offset = ZoneOffset(range.from).count();
    const long long localFrom = range.from.time_since_epoch().count() + offset;
    // Rounds the local time up to a multiple of the step: a local time of 125 s with a 60 s step
    // gives 180 s.
    long long tick = (localFrom / step + (localFrom % step > 0 ? 1 : 0)) * step;
    painter.setFont(font_);
    for (; tick - offset < range.to.time_since_epoch().count(); tick += step) {
        const TimePoint when{Nanoseconds(tick - offset)};
        const int x = band.left() + ColumnOf(range, when);
        painter.setPen(QPen(colours_.axis, 1));
        painter.drawLine(QPoint(x, band.bottom() + 2), QPoint(x, band.bottom() + 1 + kTickLength));
        const QString label = TimeLabel(when, step);
        const int width = metrics.horizontalAdvance(label);
        const QRect at(x - width / 2, band.bottom() + 2 + kTickLength, width, metrics.height());
        // The tick is drawn in every case; its label is dropped when it would stick out more than
        // 4 px past either end of the band.
        if (at.left() < band.left() - 4 || at.right() > band.right() + 4) continue;
        painter.setPen(colours_.axisText);
        painter.drawText(at, Qt::AlignCenter, label);
    }
}

}  // namespace zarvel
