#pragma once

#include <QColor>
#include <QPalette>

#include <array>
#include <initializer_list>

#include "chart/stall_mark.h"

class QCustomPlot;

namespace zarvel {

// The colours of a plot's frame and texts: from the window's palette on
// screen, dark on white in a picture for documents, whatever the palette.
struct PlotColours {
    QColor background, figures, context, footnote, axisText, axis, subTick, grid, line, cursor,
        readoutBackground;

    static PlotColours Screen(const QPalette& palette);
    static PlotColours Picture();
};

// The blue of the chart's line on white.
inline const QColor kLineBlue(0, 84, 166);
// The orange of a second run compared with the first, apart from its blue.
inline const QColor kSecondOrange(230, 120, 20);

// The colour of a stall's mark, on the rows and on the run's strip alike:
// standing out from the blue line on a light background and on a dark one.
QColor MarkColour(StallMark mark);

// `share` of the way from `background` to `ink`.
QColor Mix(const QColor& ink, const QColor& background, double share);

// The contrast ratio of WCAG 2 between two colours, from 1 to 21: 3 or more is
// what a line or a large mark needs to be seen against its background.
double Contrast(const QColor& a, const QColor& b);

// The first of `candidates` that stands out from `background` (a contrast of
// 3 or more), else the one that stands out most.
QColor FirstReadableOn(const QColor& background, std::initializer_list<QColor> candidates);

// The background, both axes' pens, labels and grids of `plot`.
void ApplyFrameColours(QCustomPlot& plot, const PlotColours& colours);

}  // namespace zarvel
