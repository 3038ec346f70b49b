#include "widgets/plot_colours.h"

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace zarvel {

QColor MarkColour(StallMark mark) {
    switch (mark) {
        case StallMark::Working:
            return QColor(214, 39, 40);
        case StallMark::WaitingForCpu:
            return QColor(255, 127, 14);
        case StallMark::Asleep:
            return QColor(148, 103, 189);
        case StallMark::Other:
        case StallMark::None:
            break;
    }
    return QColor(127, 127, 127);
}

QColor Mix(const QColor& ink, const QColor& background, double share) {
    auto channel = [&](int from, int to) { return qRound(from + (to - from) * share); };
    return QColor(channel(background.red(), ink.red()), channel(background.green(), ink.green()),
                  channel(background.blue(), ink.blue()));
}

namespace {

// The relative luminance of WCAG 2.
double Luminance(const QColor& colour) {
    auto linear = [](int value) {
        const double v = value / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

}  // namespace

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor FirstReadableOn(const QColor& background, std::initializer_list<QColor> candidates) {
    QColor best = *candidates.begin();
    for (const QColor& candidate : candidates) {
        if (Contrast(candidate, background) >= 3.0) return candidate;
        if (Contrast(candidate, background) > Contrast(best, background)) best = candidate;
    }
    return best;
}

PlotColours PlotColours::Screen(const QPalette& palette) {
    // Shares of the text colour over the background that give, on black on
    // white, the picture's own greys.
    const QColor background = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    auto mix = [&](double share) { return Mix(text, background, share); };
    QColor readoutBackground = background;
    readoutBackground.setAlpha(230);
    // The line: the blue, the palette's highlight, a light blue or the text
    // colour, the first that stands out.
    const QColor line = FirstReadableOn(
        background, {kLineBlue, palette.color(QPalette::Highlight), QColor(120, 180, 255), text});
    return PlotColours{.background = background,
                       .figures = mix(0.92),
                       .context = mix(0.63),
                       .footnote = mix(0.84),
                       .axisText = text,
                       .axis = mix(0.65),
                       .subTick = mix(0.41),
                       .grid = mix(0.12),
                       .line = line,
                       .cursor = mix(0.55),
                       .readoutBackground = readoutBackground};
}

PlotColours PlotColours::Picture() {
    return PlotColours{.background = Qt::white,
                       .figures = QColor(20, 20, 20),
                       .context = QColor(95, 95, 95),
                       .footnote = QColor(40, 40, 40),
                       .axisText = Qt::black,
                       .axis = QColor(90, 90, 90),
                       .subTick = QColor(150, 150, 150),
                       .grid = QColor(225, 225, 225),
                       .line = kLineBlue,
                       .cursor = QColor(115, 115, 115),
                       .readoutBackground = QColor(255, 255, 255, 230)};
}

void ApplyFrameColours(QCustomPlot& plot, const PlotColours& colours) {
    plot.setBackground(colours.background);
    for (QCPAxis* axis : {plot.xAxis, plot.yAxis}) {
        axis->setBasePen(QPen(colours.axis));
        axis->setTickPen(QPen(colours.axis));
        axis->setSubTickPen(QPen(colours.subTick));
        axis->setTickLabelColor(colours.axisText);
        axis->setLabelColor(colours.axisText);
        QPen grid = axis->grid()->pen();
        grid.setColor(colours.grid);
        axis->grid()->setPen(grid);
    }
}

}  // namespace zarvel
