#include "widgets/heatmap_paint.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/duration_text.h"
#include "widgets/qt_text.h"

namespace zarvel {
namespace {

constexpr int kColours = 256;

// A fit of viridis by polynomials in the share, one a channel.
std::array<QRgb, kColours> MadeHeatColours() {
    constexpr std::array<std::array<double, 3>, 7> c{{
        {0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
        {0.1050930431085774, 1.404613529898575, 1.384590162594685},
        {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
        {-4.634230498983486, -5.799100973351585, -19.33244095627987},
        {6.228269936347081, 14.17993336680509, 56.69055260068105},
        {4.776384997670288, -13.74514537774601, -65.35303263337234},
        {-5.435455855934631, 4.645852612178535, 26.3124352495832},
    }};
    std::array<QRgb, kColours> colours{};
    for (int i = 0; i < kColours; ++i) {
        const double t = i / static_cast<double>(kColours - 1);
        std::array<int, 3> rgb{};
        for (std::size_t k = 0; k < 3; ++k) {
            double v = c[6][k];
            for (std::size_t n = 6; n-- > 0;) v = c[n][k] + t * v;
            rgb[k] = std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255);
        }
        colours[static_cast<std::size_t>(i)] = qRgb(rgb[0], rgb[1], rgb[2]);
    }
    return colours;
}

const std::array<QRgb, kColours>& HeatColours() {
    static const std::array<QRgb, kColours> colours = MadeHeatColours();
    return colours;
}

QRgb CellColour(double share, const HeatStyle& style) {
    if (!style.tint) return HeatColours()[static_cast<std::size_t>(std::lround(share * (kColours - 1)))];
    QColor colour = *style.tint;
    colour.setAlphaF(static_cast<float>(0.25 + 0.75 * share));
    return qPremultiply(colour.rgba());
}

}  // namespace

QRgb HeatColour(double share) {
    return HeatColours()[static_cast<std::size_t>(std::lround(std::clamp(share, 0.0, 1.0) * (kColours - 1)))];
}

double HeatShare(std::uint64_t count, std::uint64_t most) {
    if (count <= 1 || most <= 1) return count >= 1 && most == 1 ? 1.0 : 0.0;
    return std::clamp(std::log(static_cast<double>(count)) / std::log(static_cast<double>(most)), 0.0, 1.0);
}

double LogAxis::YOf(const QRect& plot, double seconds) const {
    const double log = std::log10(std::max(seconds, 1e-9));
    const double share = (log - low) / (high - low);
    return plot.bottom() + 1 - share * plot.height();
}

double LogAxis::SecondsAt(const QRect& plot, double y) const {
    const double share = (plot.bottom() + 1 - y) / plot.height();
    return std::pow(10.0, low + share * (high - low));
}

void DrawHeatmap(QPainter& painter, const QRect& plot, const HeatColumns& heat, const LogAxis& axis,
                 std::uint64_t most, const HeatStyle& style) {
    const int width = std::min(plot.width(), heat.width);
    const int height = plot.height();
    if (width <= 0 || height <= 0 || most == 0) return;
    // Each pixel row's bin, from the value at its middle.
    std::vector<int> rowBin(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rowBin[static_cast<std::size_t>(y)] =
            HeatBinOf(static_cast<float>(axis.SecondsAt(plot, plot.top() + y + 0.5)));
    // Each cell's colour, 0 for none: the rows then read it.
    std::vector<QRgb> cells(static_cast<std::size_t>(width) * kHeatBins, 0);
    std::array<QRgb, kColours> shades{};
    for (int i = 0; i < kColours; ++i)
        shades[static_cast<std::size_t>(i)] = CellColour(i / static_cast<double>(kColours - 1), style);
    for (int x = 0; x < width; ++x) {
        for (int b = 0; b < kHeatBins; ++b) {
            const std::uint64_t count = heat.Count(x, b);
            if (count == 0) continue;
            cells[static_cast<std::size_t>(x) * kHeatBins + static_cast<std::size_t>(b)] =
                shades[static_cast<std::size_t>(std::lround(HeatShare(count, most) * (kColours - 1)))];
        }
    }
    // One image kept from frame to frame, so that a frame costs no fresh pages.
    static thread_local QImage image;
    if (image.width() != width || image.height() != height)
        image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::size_t bin = static_cast<std::size_t>(rowBin[static_cast<std::size_t>(y)]);
        for (int x = 0; x < width; ++x) line[x] = cells[static_cast<std::size_t>(x) * kHeatBins + bin];
    }
    painter.drawImage(plot.topLeft(), image);
}

void DrawHeatScale(QPainter& painter, const QRect& bar, std::uint64_t most, const QColor& text,
                   const HeatStyle& style) {
    if (bar.height() <= 0 || most == 0) return;
    QImage image(1, bar.height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < bar.height(); ++y) {
        const double share = bar.height() == 1 ? 1.0 : 1.0 - y / static_cast<double>(bar.height() - 1);
        image.setPixel(0, y, CellColour(share, style));
    }
    painter.drawImage(bar, image);
    painter.setPen(text);
    const QFontMetrics metrics(painter.font());
    const QLocale locale;
    // The counts at the ends, and between them where there is room.
    std::vector<std::uint64_t> marks{1};
    for (std::uint64_t power = 10; power < most; power *= 10) marks.push_back(power);
    if (most > 1) marks.push_back(most);
    double lastY = 1e9;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        const std::uint64_t count = marks[i];
        const double share = HeatShare(count, most);
        const double y = bar.bottom() + 0.5 - share * (bar.height() - 1);
        const bool end = i == 0 || i + 1 == marks.size();
        if (!end && (lastY - y < metrics.height() || y - bar.top() < metrics.height())) continue;
        painter.drawLine(QPointF(bar.right() + 1, y), QPointF(bar.right() + 4, y));
        painter.drawText(QRectF(bar.right() + 6, y - metrics.height() / 2.0, 200, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, locale.toString(static_cast<qulonglong>(count)));
        lastY = y;
    }
}

std::array<QColor, 3> PercentileColours() {
    return {QColor(227, 119, 194), QColor(255, 127, 14), QColor(214, 39, 40)};
}

void DrawPercentileLines(QPainter& painter, const QRect& plot, const SummaryPercentiles& lines,
                         RunSummary::TimePoint from, std::chrono::nanoseconds span, const LogAxis& axis,
                         const std::array<QColor, 3>& colours, double width) {
    if (span.count() <= 0 || lines.windows.empty()) return;
    const RunSummary::TimePoint to = from + span;
    auto xOf = [&](RunSummary::TimePoint when) {
        const long double share = std::chrono::duration_cast<std::chrono::nanoseconds>(when - from).count() /
                                  static_cast<long double>(span.count());
        return plot.left() + static_cast<double>(std::clamp<long double>(share, -1, 2) * plot.width());
    };
    const auto first = std::lower_bound(
        lines.windows.begin(), lines.windows.end(), from,
        [](const PercentileWindow& window, RunSummary::TimePoint when) { return window.to <= when; });
    painter.save();
    painter.setClipRect(plot);
    // Steps are level and upright: crisp, and quick, without antialiasing.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (std::size_t p = 0; p < kWindowPercentiles.size(); ++p) {
        // A dark edge under each line, so that it reads over the heatmap's colours and the band alike.
        for (int pass = 0; pass < 2; ++pass) {
            painter.setPen(
                QPen(pass == 0 ? QColor(0, 0, 0, 110) : colours[p], pass == 0 ? width + 2 : width));
            QPolygonF steps;
            std::optional<RunSummary::TimePoint> lastTo;
            auto flush = [&] {
                if (steps.size() > 1) painter.drawPolyline(steps);
                steps.clear();
            };
            for (auto window = first; window != lines.windows.end() && window->from < to; ++window) {
                if (lastTo && *lastTo != window->from) flush();
                const double y = axis.YOf(plot, window->values[p]);
                steps << QPointF(xOf(window->from), y) << QPointF(xOf(window->to), y);
                lastTo = window->to;
            }
            flush();
        }
    }
    painter.restore();
}

}  // namespace zarvel
