#include "base/clock.h"

namespace zarvel {

Sample ElapsedSeconds(Clock::time_point t0, Clock::time_point t1) {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
    return static_cast<Sample>(static_cast<double>(nanoseconds) / 1e9);
}

}  // namespace zarvel
