#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/file_channel.h"
#include "engine/file_in_progress.h"
#include "engine/folder_lock.h"
#include "engine/sample_consumer.h"
#include "engine/split_clock.h"
#include "engine/test_folder.h"

namespace zarvel {

// Where a pump of the run stands: cycle n (from 1) and pump 1..4 of it.
//   1: right after the test file is closed and the end time read
//   2: after the sample is kept (the figures, the log)
//   3: after the sample is shown (the chart, the terminal)
//   4: after the file is deleted (or kept)
struct PumpPoint {
    long long cycle = 0;
    int pump = 0;
};

// What the cycles ask of whoever drives them: the window or the terminal.
class CycleHost {
public:
    virtual ~CycleHost() = default;
    // Read at every cycle: whether its file is deleted once its sample is shown.
    virtual bool DeleteTicked() const = 0;
    // Lets pending events run: clicks, repaints, signals, the close. The only
    // point at which anything else happens during a run.
    virtual void PumpEvents(PumpPoint at) = 0;
};

// What stays the same for every cycle of one run.
struct CycleSettings {
    std::int32_t writeCount = 0;
    double sizeKilobytes = 0.0;
    bool sync = false;
    long long run = 0;         // the run's number, from 1 for each start of the program
    std::uint32_t folder = 0;  // the folder's index, as SampleStamp::folder counts
};

// Where the samples of a cycle go, in this order: each of `keepers` (the
// figures, the log), a pump, then `viewer` (the chart or the terminal's line).
struct SampleRoute {
    std::span<SampleConsumer* const> keepers;
    SampleConsumer* viewer = nullptr;
};

// The timed cycles: each one writes test file n of the run in 16-byte writes,
// timed from before the open to after the close, hands the sample on, deletes
// the file when asked and lets events run at four fixed points; until Stop.
// The channel and its buffer are kept from run to run, so that every run
// starts warm. Each sample carries its split (SampleStamp::split), read from
// the statistics of the thread that made the CycleLoop, the one that runs the
// cycles.
class CycleLoop {
public:
    // The calling thread's own statistics, opened here and kept until the end.
    CycleLoop() = default;
    // Another source of the thread's times, for the tests.
    explicit CycleLoop(std::unique_ptr<ThreadStatistics> statistics) : split_(std::move(statistics)) {}

    // The largest size for which the untimed file is written.
    static constexpr std::int64_t kMaxWarmUpBytes = 64 * 1024 * 1024;

    // Touches the channel's buffer and writes the untimed file, before the
    // first clock reading of a run.
    void Prepare(const TestFolder& folder, std::int32_t writeCount);

    // Runs cycles in `folder` until Stop, called from a pump, or an error,
    // whose message comes back. Checks after every cycle, outside the timed
    // interval, that the folder is where it was and `lock` (when given) still
    // held.
    [[nodiscard]] std::optional<std::string> Go(const TestFolder& folder, FolderLock* lock,
                                                const CycleSettings& settings, CycleHost& host,
                                                SampleRoute route);

    // The design's Running flag: set when cycles begin, cleared by Stop; the
    // cycle in progress ends, and with it the run.
    bool Running() const { return running_; }
    void Stop() { running_ = false; }

    FileChannel& Channel() { return channel_; }

    // Where the cycles say which file is in progress; none unless set.
    void PublishIn(FileInProgress* inProgress) { inProgress_ = inProgress; }
    // The test file's error that ended the last Go, if a test file's did.
    const std::optional<FileError>& FailedFile() const { return failedFile_; }

private:
    void WarmUp(const TestFolder& folder, std::int32_t writeCount);

    FileChannel channel_;
    SplitClock split_;
    bool running_ = false;
    FileInProgress* inProgress_ = nullptr;
    std::optional<FileError> failedFile_;
};

}  // namespace zarvel
