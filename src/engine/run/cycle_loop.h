#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "engine/file_in_progress.h"
#include "engine/files/file_channel.h"
#include "engine/files/folder_lock.h"
#include "engine/files/space_reserve.h"
#include "engine/files/test_folder.h"
#include "engine/kernel_stacks/kernel_stacks.h"
#include "engine/machine/split_clock.h"
#include "engine/machine/system_evidence.h"
#include "engine/machine/writer_recorder.h"
#include "engine/run_observer.h"
#include "engine/sample_consumer.h"
#include "engine/tally/run_tally.h"

namespace zarvel {

// What stays the same for every cycle of one run.
struct CycleSettings {
    std::int32_t writeCount = 0;
    double sizeKilobytes = 0.0;
    bool sync = false;
    long long run = 0;         // the run's number, from 1 for each start of the program
    std::uint32_t folder = 0;  // the folder's index, as SampleStamp::folder counts
    bool unbuffered = false;   // each 16-byte write a call to the system of its own
};

// Where the samples of a cycle go, in this order: `tally` judges it (when
// given), each of `consumers` takes it (the log), a pump, then the observer is
// shown it with the reference it was judged by. After the delete (or the keep)
// of its file the tally notes the delete, the consumers take the sample again
// with its delete time (TakeDelete) and the observer is shown it
// (ShowDelete), before the fourth pump. Before each cycle's first clock
// reading each consumer's BeforeCycle runs (the log's due lines go out).
struct SampleRoute {
    RunTally* tally = nullptr;
    std::span<SampleConsumer* const> consumers;
};

// The timed cycles: each one writes test file n of the run in 16-byte writes,
// timed from before the open to after the close, its phases (open, writes,
// flush, close) timed between the calls, hands the sample on, deletes the
// file when asked, timing the delete apart, and lets events run at four fixed
// points; until Stop.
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

    // Touches the channel's buffer and writes the untimed files, before the
    // first clock reading of a run, through the channel as the run's
    // `unbuffered` has it.
    void Prepare(const TestFolder& folder, std::int32_t writeCount, bool unbuffered = false);

    // Runs cycles in `folder` until Stop, called from a pump, or an error,
    // which comes back. Checks after every cycle, outside the timed interval,
    // that the folder is where it was and `lock` (when given) still held, and
    // before every cycle that its file leaves the file system's reserve free
    // (ReserveRefusal). The cycles are numbered from `first`, so that a run
    // can go on after a Stop.
    [[nodiscard]] std::optional<RunError> RunCycles(const TestFolder& folder, FolderLock* lock,
                                                    const CycleSettings& settings, RunObserver& observer,
                                                    SampleRoute route, long long first = 1);

    // The design's Running flag: set when cycles begin, cleared by Stop; the
    // cycle in progress ends, and with it the run.
    bool Running() const { return running_; }
    void Stop() { running_ = false; }
    // The number of the last cycle begun; 0 before the first.
    long long LastCycle() const { return lastCycle_; }
    // The files kept since the last Prepare.
    const KeptFiles& Kept() const { return kept_; }

    // Where the free space of the test folder's file system is read; the
    // default is ReadFreeSpace. A reader that gives nothing lets every file go.
    using SpaceReader = std::function<std::optional<FreeSpace>(int folderDescriptor)>;
    void SetSpaceReader(SpaceReader reader) { readSpace_ = std::move(reader); }

    // Where the cycles say which file is in progress, for a reader on another
    // thread; none unless set.
    void PublishIn(FileInProgress* inProgress) { inProgress_ = inProgress; }

    // Where the cycles read the system's evidence around each sample, for
    // the tally's reasons; none unless set.
    void ReadEvidenceFrom(SystemEvidence* evidence) { evidence_ = evidence; }

    // Where the cycles take, after a stall is judged, who else was writing
    // over its window (kWritersBefore before it began to its end), and tell
    // the stall threshold of each file; none unless set.
    void ReadWritersFrom(WriterRecorder* writers) { writers_ = writers; }
    static constexpr std::chrono::seconds kWritersBefore{2};

    // Where the cycles hand each sample's interval, after its delete and
    // before pump 4, for the kernel's sleeps to be collected; none unless set.
    void CollectSleepsIn(KernelStacks* stacks) { stacks_ = stacks; }

private:
    void WarmUp(const TestFolder& folder, std::int32_t writeCount);

    FileChannel channel_;
    SplitClock split_;
    bool running_ = false;
    long long lastCycle_ = 0;
    KeptFiles kept_;
    SpaceReader readSpace_ = ReadFreeSpace;
    FileInProgress* inProgress_ = nullptr;
    SystemEvidence* evidence_ = nullptr;
    WriterRecorder* writers_ = nullptr;
    KernelStacks* stacks_ = nullptr;
};

}  // namespace zarvel
