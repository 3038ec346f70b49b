#pragma once

#include <QFont>

namespace zarvel {

// The window's font, 8 points of "MS Sans Serif": its boxes and labels are
// placed for those metrics, so that where the font is missing a sans serif
// with the same metrics (Liberation Sans) stands in for it.
QFont DesignFont(double pointSize = 8);

}  // namespace zarvel
