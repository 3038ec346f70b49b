#pragma once

#include <QPalette>

namespace zarvel {

// `from` as a dark desktop gives it: a near-black base, light text and a blue
// highlight, active and inactive alike.
inline QPalette DarkPalette(QPalette from) {
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        from.setColor(group, QPalette::Base, QColor(30, 30, 30));
        from.setColor(group, QPalette::Window, QColor(45, 45, 45));
        from.setColor(group, QPalette::Text, QColor(230, 230, 230));
        from.setColor(group, QPalette::WindowText, QColor(230, 230, 230));
        from.setColor(group, QPalette::Highlight, QColor(42, 130, 218));
    }
    return from;
}

}  // namespace zarvel
