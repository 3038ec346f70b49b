#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/files/file_channel.h"

namespace zarvel {

// One untimed file of the run's size written and removed: how long it took
// from before its open to after its close, or what failed.
struct WarmUpFile {
    double seconds = 0.0;
    std::optional<FileError> error;
};

// How far a warm-up goes.
struct WarmUpLimits {
    // Larger files are not warmed up at all: the disk's own time dwarfs a
    // cold start. The caller's to give; left at 0 only empty files are.
    std::int64_t maxFileBytes = 0;
    int maxFiles = 8;
    std::int64_t maxTotalBytes = 256 * 1024 * 1024;
    // Two files in a row agree when the longer took at most 1 + agreement times the shorter.
    double agreement = 0.2;
};

// What a warm-up did.
struct WarmUpOutcome {
    std::vector<double> seconds;     // each untimed file that was written, in order
    bool steady = false;             // it ended because the last two agreed
    std::optional<FileError> error;  // the failure that ended it
};

// Writes untimed files of `fileBytes` each through `writeFile` until the last
// two agree, at most limits.maxFiles of them and limits.maxTotalBytes in all,
// and none when a file is over limits.maxFileBytes; the first failure ends it.
// Files of 0 bytes or less count for none of the bytes.
WarmUpOutcome WarmUpUntilSteady(std::int64_t fileBytes, const std::function<WarmUpFile()>& writeFile,
                                const WarmUpLimits& limits);

}  // namespace zarvel
