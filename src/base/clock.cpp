#include "base/clock.h"

#include <time.h>
#include <cstdio>

#include "base/verify.h"

namespace zarvel {

Sample ElapsedSeconds(Clock::time_point t0, Clock::time_point t1) {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
    return static_cast<Sample>(static_cast<double>(nanoseconds) / 1e9);
}

std::string TimeOfDayText(std::chrono::system_clock::time_point when) {
    const auto inMilliseconds = std::chrono::floor<std::chrono::milliseconds>(when);
    const auto inSeconds = std::chrono::floor<std::chrono::seconds>(inMilliseconds);
    const time_t wholeSeconds = static_cast<time_t>(inSeconds.time_since_epoch().count());
    struct tm local {};
    // Every time a system_clock can hold lies within the years time_t covers.
    VERIFY(::localtime_r(&wholeSeconds, &local) != nullptr);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>((inMilliseconds - inSeconds).count()));
    return text;
}

}  // namespace zarvel
