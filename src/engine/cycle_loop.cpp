#include "engine/cycle_loop.h"

#include <chrono>

#include "base/clock.h"
#include "engine/test_files.h"
#include "engine/warm_up.h"

namespace zarvel {
namespace {

// A folder that was removed or moved makes its files fail too; say why.
std::string FailureIn(const TestFolder& folder, const FileError& error) {
    if (std::optional<FolderChange> change = folder.Check()) return change->Message();
    return error.Message();
}

std::optional<std::string> FolderLost(const TestFolder& folder, FolderLock* lock) {
    if (std::optional<FolderChange> change = folder.Check()) return change->Message();
    if (lock) {
        if (std::optional<LockError> lockError = lock->Keep()) return lockError->Message();
    }
    return std::nullopt;
}

}  // namespace

void CycleLoop::Prepare(const TestFolder& folder, std::int32_t writeCount) {
    // Allocated and touched before the first clock reading, so that the first
    // sample carries no page faults of ours.
    channel_.Prepare();
    WarmUp(folder, writeCount);
}

void CycleLoop::WarmUp(const TestFolder& folder, std::int32_t writeCount) {
    // The first files written after a pause cost more than the later ones,
    // and not only the first: in a freshly started process a plain C loop's
    // first file (create, one write of 2000 kB, close) took 16-30 times its
    // run's median, after one untimed file 1.45-1.56 times, after two
    // 1.24-1.28, after four 1.14-1.22; our first sample after one untimed
    // file 1.25 offscreen and 1.42 in an X window (cycle_bench, medians of
    // nine fresh processes). It is the system warming to a run's files, its
    // page cache, file system and the processor's caches. So untimed files of
    // the run's size, in the test folder under our lock, through the same
    // channel and each removed at once, go until two in a row agree, before
    // the first clock reading: the first sample is then 1.09 and 1.17 times
    // the median, as the plain loop's with the same warm-up (1.16 and 1.18).
    // Past kMaxWarmUpBytes the disk's own time dwarfs it. Never with the
    // flush to the disk: its 5-6 ms a file would swamp what this is about.
    const auto bytes = static_cast<std::int64_t>(writeCount) * kChunkBytes;
    auto writeOne = [&] {
        Clock::time_point t0 = Clock::now();
        std::optional<FileError> error = WriteTestFile(channel_, folder, kWarmUpFileName, writeCount);
        Clock::time_point t1 = Clock::now();
        if (!error || error->Opened()) (void)DeleteTestFile(folder, kWarmUpFileName);
        return WarmUpFile{std::chrono::duration<double>(t1 - t0).count(), std::move(error)};
    };
    // A failure ends the warm-up; it shows again, and is reported, at the first timed file.
    (void)WarmUpUntilSteady(bytes, writeOne, {.maxFileBytes = kMaxWarmUpBytes});
}

std::optional<std::string> CycleLoop::Go(const TestFolder& folder, FolderLock* lock,
                                         const CycleSettings& settings, CycleHost& host, SampleRoute route) {
    running_ = true;
    failedFile_.reset();
    long long n = 0;
    do {
        // The timed interval: the counter, the name, the open, the writes and
        // the close (and with sync the flush to the disk), nothing else. The
        // thread's times are read just outside it, on both sides.
        const ThreadTimes before = split_.Before();
        if (inProgress_) inProgress_->Start(Clock::now());
        Clock::time_point t0 = Clock::now();
        ++n;
        std::string name = TestFileName(n);
        std::optional<FileError> writeError =
            WriteTestFile(channel_, folder, name, settings.writeCount, settings.sync);
        Clock::time_point t1 = Clock::now();
        if (inProgress_) inProgress_->End();
        const ThreadTimes after = split_.After();
        if (writeError) {
            // A file this run could not open is not ours to delete.
            if (writeError->Opened() && host.DeleteTicked()) (void)DeleteTestFile(folder, name);
            running_ = false;
            failedFile_ = writeError;
            return FailureIn(folder, *writeError);
        }
        host.PumpEvents({n, 1});

        const Sample seconds = ElapsedSeconds(t0, t1);
        const StampedSample sample{
            seconds,
            {std::chrono::system_clock::now(), settings.run, n, settings.sizeKilobytes, settings.folder,
             settings.sync, SplitClock::SplitOf(before, after, seconds)}};
        for (SampleConsumer* keeper : route.keepers) {
            if (std::optional<std::string> keepError = keeper->Take(sample)) {
                running_ = false;
                return keepError;
            }
        }
        host.PumpEvents({n, 2});

        if (route.viewer) {
            if (std::optional<std::string> showError = route.viewer->Take(sample)) {
                running_ = false;
                return showError;
            }
        }
        host.PumpEvents({n, 3});

        if (host.DeleteTicked()) {
            if (std::optional<FileError> deleteError = DeleteTestFile(folder, name)) {
                running_ = false;
                failedFile_ = deleteError;
                return FailureIn(folder, *deleteError);
            }
        }
        host.PumpEvents({n, 4});

        // After the last pump and before the next clock reading, so that a
        // change during any pump of the cycle ends the run before its next file.
        if (std::optional<std::string> lost = FolderLost(folder, lock)) {
            running_ = false;
            return lost;
        }
    } while (running_);
    return std::nullopt;
}

}  // namespace zarvel
