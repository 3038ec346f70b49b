#pragma once

#include <optional>
#include <string>

namespace zarvel {

// What the environment names for Qt to show a window on: QT_QPA_PLATFORM (a
// list such as "wayland;xcb", each entry a platform with options after a
// ':'), DISPLAY and WAYLAND_DISPLAY. Read before the application exists, so
// that a start without a display is said, not met with Qt's abort.
struct DisplayNames {
    std::string platforms;
    std::string display;
    std::string waylandDisplay;

    static DisplayNames FromEnvironment();

    // True when a platform in the list needs no display (offscreen, minimal,
    // vnc, linuxfb, eglfs...): Qt falls back to it on its own.
    bool HasScreenlessPlatform() const;

    // Empty when a display is named for a platform that may show the window;
    // else why not, and what runs without one.
    std::optional<std::string> Missing() const;

    // The platforms to try for the window, ending in offscreen, so that a
    // display that is named but cannot be reached ends in the offscreen
    // platform instead of an abort; empty when nothing needs trying (a
    // screenless platform was asked for).
    std::string TrialPlatforms() const;

    // Said when the trial ended in the offscreen platform.
    std::string Unreachable() const;
};

}  // namespace zarvel
