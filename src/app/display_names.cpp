#include "app/display_names.h"

#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace zarvel {
namespace {

constexpr std::string_view kWithout = " --no-window runs the test in the terminal without one.";

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The platforms' names, without their options.
std::vector<std::string_view> Names(std::string_view list) {
    std::vector<std::string_view> names;
    while (!list.empty()) {
        const std::size_t end = list.find(';');
        std::string_view entry = list.substr(0, end);
        entry = entry.substr(0, entry.find(':'));
        if (!entry.empty()) names.push_back(entry);
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return names;
}

bool IsX11(std::string_view name) { return name == "xcb"; }
bool IsWayland(std::string_view name) { return name.starts_with("wayland"); }

}  // namespace

DisplayNames DisplayNames::FromEnvironment() {
    return {Variable("QT_QPA_PLATFORM"), Variable("DISPLAY"), Variable("WAYLAND_DISPLAY")};
}

bool DisplayNames::HasScreenlessPlatform() const {
    for (std::string_view name : Names(platforms)) {
        if (!IsX11(name) && !IsWayland(name)) return true;
    }
    return false;
}

std::optional<std::string> DisplayNames::Missing() const {
    if (HasScreenlessPlatform()) return std::nullopt;
    std::vector<std::string_view> names = Names(platforms);
    // Qt's own choice when none is asked for: Wayland's where it is named, else X11's.
    if (names.empty()) names = {"wayland", "xcb"};
    bool x11 = false;
    bool wayland = false;
    for (std::string_view name : names) {
        if (IsX11(name) && !display.empty()) return std::nullopt;
        if (IsWayland(name) && !waylandDisplay.empty()) return std::nullopt;
        x11 = x11 || IsX11(name);
        wayland = wayland || IsWayland(name);
    }
    std::string unset = x11 && wayland ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                        : x11          ? "DISPLAY is not set"
                                       : "WAYLAND_DISPLAY is not set";
    std::string asked;
    if (!platforms.empty()) asked = " for QT_QPA_PLATFORM=" + platforms;
    return "No display was found" + asked + " (" + unset + "), and the window needs one." +
           std::string(kWithout);
}

std::string DisplayNames::TrialPlatforms() const {
    if (HasScreenlessPlatform()) return {};
    std::string list = platforms;
    if (list.empty()) {
        if (!waylandDisplay.empty()) list = "wayland";
        if (!display.empty()) list += list.empty() ? "xcb" : ";xcb";
    }
    return list + ";offscreen";
}

std::string DisplayNames::Unreachable() const {
    std::string named;
    for (const auto& [variable, value] : std::array<std::pair<std::string_view, const std::string*>, 2>{
             {{"DISPLAY", &display}, {"WAYLAND_DISPLAY", &waylandDisplay}}}) {
        if (value->empty()) continue;
        named += (named.empty() ? "" : ", ") + std::string(variable) + "=" + *value;
    }
    if (!named.empty()) named = " (" + named + ")";
    return "The display could not be reached" + named + ", and the window needs one." + std::string(kWithout);
}

}  // namespace zarvel
