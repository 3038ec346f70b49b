#pragma once

#include <QFont>

namespace zarvel {

// The window's font: "MS Sans Serif" as the window was designed with, the
// system's sans serif with the same metrics where it is missing.
QFont DesignFont(double pointSize = 8);

}  // namespace zarvel
