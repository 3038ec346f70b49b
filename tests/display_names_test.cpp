#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/display_names.h"

// Whether a start with a window may go on to Qt, by what the environment
// names, and which platforms it then tries.
namespace zarvel {
namespace {

struct DisplayCase {
    const char* platforms;
    const char* display;
    const char* waylandDisplay;
    bool missing;       // said at once, status 2
    const char* trial;  // the platforms tried; "" for none (a screenless one was asked for)
};

const DisplayCase kDisplayCases[] = {
    // Over SSH without X, in a container, in cron.
    {"", "", "", true, ";offscreen"},
    {"", ":0", "", false, "xcb;offscreen"},
    {"", "", "wayland-0", false, "wayland;offscreen"},
    {"", ":0", "wayland-0", false, "wayland;xcb;offscreen"},
    // A platform with a screen, asked for by name, needs its own display.
    {"xcb", "", "wayland-0", true, "xcb;offscreen"},
    {"xcb", ":1", "", false, "xcb;offscreen"},
    {"wayland", ":1", "", true, "wayland;offscreen"},
    {"wayland-egl", "", "wayland-1", false, "wayland-egl;offscreen"},
    {"wayland;xcb", ":1", "", false, "wayland;xcb;offscreen"},
    {"xcb:nograb", ":1", "", false, "xcb:nograb;offscreen"},
    // Platforms that need no display, as the tests use them.
    {"offscreen", "", "", false, ""},
    {"minimal", "", "", false, ""},
    {"vnc:size=800x600", "", "", false, ""},
    {"xcb;offscreen", "", "", false, ""},
};

TEST(DisplayNames, SayWhetherTheWindowCanBeTriedAndWhere) {
    for (const DisplayCase& c : kDisplayCases) {
        const DisplayNames names{c.platforms, c.display, c.waylandDisplay};
        const std::string where = std::string("QT_QPA_PLATFORM=") + c.platforms + " DISPLAY=" + c.display +
                                  " WAYLAND_DISPLAY=" + c.waylandDisplay;
        const std::optional<std::string> missing = names.Missing();
        EXPECT_EQ(missing.has_value(), c.missing) << where;
        if (missing) {
            EXPECT_TRUE(missing->starts_with("No display was found")) << *missing;
            EXPECT_NE(missing->find("--no-window"), std::string::npos) << *missing;
        }
        EXPECT_EQ(names.TrialPlatforms(), c.trial) << where;
    }
}

TEST(DisplayNames, SayWhatCouldNotBeReachedAndWhatRunsWithoutIt) {
    EXPECT_EQ(DisplayNames({"", ":93", ""}).Unreachable(),
              "The display could not be reached (DISPLAY=:93), and the window needs one. "
              "--no-window runs the test in the terminal without one.");
    EXPECT_EQ(DisplayNames({"", ":93", "wayland-5"}).Unreachable(),
              "The display could not be reached (DISPLAY=:93, WAYLAND_DISPLAY=wayland-5), and the window "
              "needs one. --no-window runs the test in the terminal without one.");
    EXPECT_EQ(DisplayNames({"", "", ""}).Missing(),
              "No display was found (neither DISPLAY nor WAYLAND_DISPLAY is set), and the window needs one. "
              "--no-window runs the test in the terminal without one.");
    EXPECT_EQ(DisplayNames({"xcb", "", ""}).Missing(),
              "No display was found for QT_QPA_PLATFORM=xcb (DISPLAY is not set), and the window needs one. "
              "--no-window runs the test in the terminal without one.");
    EXPECT_EQ(DisplayNames({"wayland", ":0", ""}).Missing(),
              "No display was found for QT_QPA_PLATFORM=wayland (WAYLAND_DISPLAY is not set), and the window "
              "needs one. --no-window runs the test in the terminal without one.");
}

}  // namespace
}  // namespace zarvel
