#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/sample.h"
#include "engine/run_outcome.h"

namespace zarvel {

// What a run notes of itself before its first sample.
struct RunNote {
    long long run = 0;  // from 1 for each start of the program
    std::filesystem::path folder;
    std::string_view fileSystem;  // FileSystemLookup::FullText
    double sizeKilobytes = 0;
    bool sync = false;
    bool unbuffered = false;  // each 16-byte write a system call of its own
};

// Where a run's samples are recorded beyond the run: the log. Its errors are
// of kind RunErrorKind::Log.
class SampleRecorder {
public:
    virtual ~SampleRecorder() = default;

    [[nodiscard]] virtual std::optional<RunError> NoteRun(const RunNote& note) = 0;
    // One sample, taken in `folder`.
    [[nodiscard]] virtual std::optional<RunError> Record(const StampedSample& sample,
                                                         const std::filesystem::path& folder) = 0;
    // The sample recorded last, again, with its delete time (NaN when kept).
    [[nodiscard]] virtual std::optional<RunError> RecordDelete(const StampedSample& sample) {
        (void)sample;
        return std::nullopt;
    }
    // What waits goes out; the recorder stays open.
    [[nodiscard]] virtual std::optional<RunError> FlushRecords() = 0;
    // What waits goes out and the recorder closes.
    [[nodiscard]] virtual std::optional<RunError> CloseRecords() = 0;
};

}  // namespace zarvel
