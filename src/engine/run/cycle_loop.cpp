#include "engine/run/cycle_loop.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/clock.h"
#include "engine/files/phase_marks.h"
#include "engine/files/test_files.h"
#include "engine/run/run_errors.h"
#include "engine/run/warm_up.h"

namespace zarvel {
namespace {

// A folder that was removed or moved makes its files fail too; say why.
RunError FailureIn(const TestFolder& folder, const FileError& error) {
    if (std::optional<FolderChange> change = folder.Check()) return FolderChangeError(*change);
    return TestFileError(error);
}

std::optional<RunError> FolderLost(const TestFolder& folder, FolderLock* lock) {
    if (std::optional<FolderChange> change = folder.Check()) return FolderChangeError(*change);
    if (lock) {
        if (std::optional<LockError> lockError = lock->Keep()) return LockRunError(*lockError);
    }
    return std::nullopt;
}

// The consumers given the sample again without a delete time, for a run that
// ends before its file's delete; their errors are not the run's first.
void ReleaseUndeleted(const SampleRoute& route, const StampedSample& sample) {
    for (SampleConsumer* consumer : route.consumers) (void)consumer->TakeDelete(sample);
}

}  // namespace

void CycleLoop::Prepare(const TestFolder& folder, std::int32_t writeCount, bool unbuffered) {
    // Allocated and touched before the first clock reading, so that the first
    // sample carries no page faults of ours.
    channel_.Prepare();
    kept_ = {};
    channel_.SetUnbuffered(unbuffered);
    WarmUp(folder, writeCount);
}

void CycleLoop::WarmUp(const TestFolder& folder, std::int32_t writeCount) {
    // Untimed files of the run's size, in the test folder under our lock,
    // through the same channel and each removed at once, until two in a row
    // agree; never flushed to the disk. Why: docs/design.md, "The warm-up".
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

std::optional<RunError> CycleLoop::RunCycles(const TestFolder& folder, FolderLock* lock,
                                             const CycleSettings& settings, RunObserver& observer,
                                             SampleRoute route, long long first) {
    running_ = true;
    channel_.SetUnbuffered(settings.unbuffered);
    long long n = first - 1;
    const std::int64_t fileBytes =
        settings.writeCount > 0 ? std::int64_t{settings.writeCount} * kChunkBytes : 0;
    do {
        // Before the clock reading: what waits in the consumers (the log's lines) may go out.
        for (SampleConsumer* consumer : route.consumers) {
            if (std::optional<RunError> keepError = consumer->BeforeCycle()) {
                running_ = false;
                return keepError;
            }
        }
        // Before the clock reading: the file must leave the file system's reserve free.
        if (std::optional<FreeSpace> space = readSpace_ ? readSpace_(folder.Descriptor()) : std::nullopt) {
            if (std::optional<RunError> full = ReserveRefusal(*space, fileBytes, folder.Path())) {
                running_ = false;
                return full;
            }
        }
        // The timed interval: the counter, the name, the open, the writes and
        // the close (and with sync the flush to the disk), nothing else but
        // the clock readings between the calls that time its phases. The
        // thread's times and the system's evidence are read just outside it,
        // on both sides.
        if (evidence_) {
            // A sample of the run's stall floor or more is read after (a floor
            // of 0 leaves that to the reference alone).
            const double floor = route.tally ? route.tally->StallFloor() : 0;
            evidence_->SetLongSample(floor > 0 ? floor : SystemEvidence::kLongSample);
            evidence_->Before();
        }
        if (writers_ && route.tally) {
            // A plain store: the recorder reads faster while the file takes longer than this.
            writers_->SetThreshold(
                std::max(route.tally->StallFloor(), kStallFactor * route.tally->LastReference()));
        }
        const ThreadTimes before = split_.Before();
        if (inProgress_) inProgress_->Start(Clock::now());
        // When the sample began, read before the interval so that it adds nothing to it.
        const auto began = std::chrono::system_clock::now();
        PhaseMarks marks;
        Clock::time_point t0 = Clock::now();
        ++n;
        lastCycle_ = n;
        std::string name = TestFileName(n);
        std::optional<FileError> writeError =
            WriteTestFile(channel_, folder, name, settings.writeCount, settings.sync, &marks);
        Clock::time_point t1 = Clock::now();
        if (inProgress_) inProgress_->End();
        const ThreadTimes after = split_.After();
        const EvidenceDelta* evidence =
            evidence_ ? evidence_->After(ElapsedSeconds(t0, t1),
                                         route.tally ? kStallFactor * route.tally->LastReference() : 0)
                      : nullptr;
        if (writeError) {
            // A file this run could not open is not ours to delete.
            if (writeError->Opened() && observer.DeleteTicked()) (void)DeleteTestFile(folder, name);
            running_ = false;
            return FailureIn(folder, *writeError);
        }
        observer.PumpEvents({n, 1});

        const Sample seconds = ElapsedSeconds(t0, t1);
        StampedSample sample{seconds,
                             {began, settings.run, n, settings.sizeKilobytes, settings.folder, settings.sync,
                              SplitClock::SplitOf(before, after, seconds), PhasesOf(t0, marks, t1)}};
        JudgedSample judged = route.tally ? route.tally->Judge(sample, evidence) : JudgedSample{sample, 0.0};
        // The consumers take the sample with the reason the tally gave it.
        sample.stamp.reason = judged.sample.stamp.reason;
        if (writers_ && judged.IsStall()) {
            // Who else was writing: the recorder's readings so far, copied, never waited for.
            const auto ended = began + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                           std::chrono::duration<double>(seconds));
            sample.others =
                std::make_shared<const OtherWriters>(writers_->Around(began - kWritersBefore, ended));
            judged.sample.others = sample.others;
            route.tally->NoteOthers(sample);
        }
        // From here on the consumers wait for the sample's delete time: an end
        // before it hands them the sample without one.
        const auto endBeforeDelete = [&](RunError error) {
            ReleaseUndeleted(route, sample);
            running_ = false;
            return error;
        };
        for (SampleConsumer* consumer : route.consumers) {
            if (std::optional<RunError> keepError = consumer->Take(sample))
                return endBeforeDelete(*keepError);
        }
        observer.PumpEvents({n, 2});

        if (std::optional<RunError> showError = observer.Show(judged)) return endBeforeDelete(*showError);
        observer.PumpEvents({n, 3});

        if (observer.DeleteTicked()) {
            // Timed too, outside the sample: a file system that stalls in
            // the release of a file, which comes after its close, shows here.
            const Clock::time_point d0 = Clock::now();
            std::optional<FileError> deleteError = DeleteTestFile(folder, name);
            const Clock::time_point d1 = Clock::now();
            if (deleteError) return endBeforeDelete(FailureIn(folder, *deleteError));
            sample.stamp.deleteSeconds = ElapsedSeconds(d0, d1);
        } else {
            ++kept_.files;
            kept_.bytes += fileBytes;
        }
        if (route.tally) route.tally->NoteDelete(sample);
        std::optional<RunError> deleteNoteError;
        for (SampleConsumer* consumer : route.consumers) {
            if (std::optional<RunError> error = consumer->TakeDelete(sample); error && !deleteNoteError)
                deleteNoteError = std::move(error);
        }
        if (deleteNoteError) {
            running_ = false;
            return deleteNoteError;
        }
        observer.ShowDelete(sample);
        if (stacks_) stacks_->Collect(IntervalOf(n, t0, t1));
        observer.PumpEvents({n, 4});

        // After the last pump and before the next clock reading, so that a
        // change during any pump of the cycle ends the run before its next file.
        if (std::optional<RunError> lost = FolderLost(folder, lock)) {
            running_ = false;
            return lost;
        }
    } while (running_);
    return std::nullopt;
}

}  // namespace zarvel
