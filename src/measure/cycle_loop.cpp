#include "measure/cycle_loop.h"

#include <chrono>

#include "base/clock.h"
#include "measure/test_files.h"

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
    // The system's first file written from our buffer in a freshly started
    // program costs about twice the next ones (measured: the first sample of
    // the first run 1.8-2.1 times the run's median), in the copy out of our
    // pages and in the first pages, blocks and journal entries it takes for a
    // file. One untimed file of the run's size, in the test folder under our
    // lock, through the same channel and removed at once, pays that before the
    // first clock reading. Past kMaxWarmUpBytes the disk's own time dwarfs it.
    const auto bytes = static_cast<std::int64_t>(writeCount) * kChunkBytes;
    if (bytes > kMaxWarmUpBytes) return;
    std::optional<FileError> warmUpError = WriteTestFile(channel_, folder, kWarmUpFileName, writeCount);
    // A failure shows again, and is reported, at the first timed file.
    if (!warmUpError || warmUpError->Opened()) (void)DeleteTestFile(folder, kWarmUpFileName);
}

std::optional<std::string> CycleLoop::Go(const TestFolder& folder, FolderLock* lock,
                                         const CycleSettings& settings, CycleHost& host, SampleRoute route) {
    running_ = true;
    long long n = 0;
    do {
        // The timed interval: the counter, the name, the open, the writes and
        // the close (and with sync the flush to the disk), nothing else.
        Clock::time_point t0 = Clock::now();
        ++n;
        std::string name = TestFileName(n);
        std::optional<FileError> writeError =
            WriteTestFile(channel_, folder, name, settings.writeCount, settings.sync);
        Clock::time_point t1 = Clock::now();
        if (writeError) {
            // A file this run could not open is not ours to delete.
            if (writeError->Opened() && host.DeleteTicked()) (void)DeleteTestFile(folder, name);
            running_ = false;
            return FailureIn(folder, *writeError);
        }
        host.PumpEvents({n, 1});

        const StampedSample sample{ElapsedSeconds(t0, t1),
                                   {std::chrono::system_clock::now(), settings.run, n, settings.sizeKilobytes,
                                    settings.folder, settings.sync}};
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
