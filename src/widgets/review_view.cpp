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
constexpr int kMarkRow = 3;  // pixels a mark's row of the band is tall
constexpr int kMarkBand = kMarkRow * 4 + 2;
constexpr double kPointRadius = 2.5;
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
    if (!summary_ || summary_->Count() == countRead_) return;
    if (whole_) {
        ShowWhole();
        return;
    }
    ReadColumns();
    update();
}

std::optional<std::pair<ReviewView::TimePoint, Nanoseconds>> ReviewView::WholeSpan() const {
    if (!summary_) return std::nullopt;
    const std::optional<TimePoint> first = summary_->First();
    const std::optional<TimePoint> last = summary_->Last();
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
    return QRect(kLeftMargin, top, std::max(width() - kLeftMargin - kRightMargin, 1),
                 std::max(height() - top - bottom, 1));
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
    if (!summary_) {
        columns_.assign(static_cast<std::size_t>(plot.width()), SummaryColumn{});
        return;
    }
    columns_ = summary_->Columns(from_, from_ + span_, plot.width());
    float least = 0, most = 0;
    bool any = false;
    for (const SummaryColumn& column : columns_) {
        if (column.Empty()) continue;
        least = any ? std::min(least, column.min) : column.min;
        most = any ? std::max(most, column.max) : column.max;
        any = true;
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
    const QRect band(kLeftMargin, 4, plot.width(), metrics.height());
    const QString top = picture || readout_.isEmpty() ? caption_ : readout_;
    painter.setPen(picture || readout_.isEmpty() ? colours.context : colours.figures);
    painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(top, Qt::ElideRight, band.width()));

    // The value axis: decades, and 2 and 5 between when few are shown.
    const auto yOf = [&](double seconds) {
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

    // The samples: per column the least to the largest, joined to the
    // neighbours by the first and the last; or points.
    const bool points = DrawsPoints();
    QList<QLineF> lines;
    QList<QPointF> dots;
    lines.reserve(static_cast<qsizetype>(columns_.size()) * 2);
    std::optional<double> lastY;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const SummaryColumn& column = columns_[i];
        if (column.Empty()) continue;
        const double x = plot.left() + static_cast<double>(i) + 0.5;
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
    painter.setPen(QPen(colours.line, picture ? 1.0 : 0.0));
    painter.drawLines(lines);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colours.line);
    for (const QPointF& dot : dots) painter.drawEllipse(dot, kPointRadius, kPointRadius);
    // A stall's column gets a dot at its largest in its mark's colour.
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const SummaryColumn& column = columns_[i];
        if (column.stalls == 0) continue;
        for (StallMark mark : kStallMarks) {
            if (!column.Has(mark)) continue;
            const QColor colour = MarkColour(mark);
            painter.setPen(colour);
            painter.setBrush(colour);
            painter.drawEllipse(QPointF(plot.left() + static_cast<double>(i) + 0.5, yOf(column.max)),
                                kPointRadius, kPointRadius);
            break;
        }
    }
    painter.restore();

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

QString ReviewView::ReadoutAt(double x) const {
    const QRect plot = PlotArea();
    if (x < plot.left() || x >= plot.left() + plot.width() || !summary_) return {};
    auto i = static_cast<std::size_t>(x - plot.left());
    if (i >= columns_.size()) return {};
    if (columns_[i].Empty() && DrawsPoints()) {
        // Points are small: the readout tells of the nearest within reach.
        for (std::size_t reach = 1; reach <= kPointReach; ++reach) {
            if (i >= reach && !columns_[i - reach].Empty()) {
                i -= reach;
                break;
            }
            if (i + reach < columns_.size() && !columns_[i + reach].Empty()) {
                i += reach;
                break;
            }
        }
    }
    const SummaryColumn& column = columns_[i];
    const TimePoint columnFrom = TimeAt(plot.left() + static_cast<double>(i));
    const TimePoint columnTo = TimeAt(plot.left() + static_cast<double>(i) + 1);
    const std::string point = LocaleDecimalPoint();
    if (column.Empty()) return ToQString(TimeOfDayText(TimeAt(x))) + QStringLiteral(" · no sample");
    if (column.count == 1) {
        const std::vector<JudgedSample> samples = summary_->SamplesIn(columnFrom, columnTo);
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
                if (const JudgedSample* listed = summary_->ListedStall(sample.stamp);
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

void ReviewView::PointAt(std::optional<double> x) {
    pointer_ = x;
    UpdateReadout();
    update();
}

void ReviewView::UpdateReadout() {
    const QString readout = pointer_ ? ReadoutAt(*pointer_) : QString();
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
    PointAt(x);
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
    PointAt(event->position().x());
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
