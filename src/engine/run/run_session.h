#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/file_system.h"
#include "engine/files/folder_lock.h"
#include "engine/files/test_folders.h"
#include "engine/machine/system_evidence.h"
#include "engine/machine/writer_recorder.h"
#include "engine/run/cycle_loop.h"
#include "engine/run/run_plan.h"
#include "engine/run_observer.h"
#include "engine/run_outcome.h"
#include "engine/sample_recorder.h"
#include "engine/tally/run_tally.h"

namespace zarvel {

// What a front end asks of a run.
struct RunRequest {
    std::string sizeText;   // the size setting as typed
    std::string sizeLabel;  // what the front end calls that setting, for its refusal
    // The least a stall takes, seconds (>= 0): the run's tally judges by it.
    double stallFloor = kDefaultStallFloor;
};

// Whether the recorder is flushed or closed when a run finishes.
enum class RecorderAtFinish { Flush, Close };

// The whole of a run, for every front end: the plan of its files, the test
// folder opened and locked, the run noted by the recorder, the warm-up, the
// cycles (the tally judges each sample, the recorder keeps it, the observer
// is shown it), the lock released, the recorder flushed, and how the run
// ended. In that order:
//   Open, WarmUp, RunCycles (again after a Stop, as often as wanted), Finish.
// CleanUp, at the program's end, removes our files from every folder used.
class RunSession {
public:
    explicit RunSession(std::filesystem::path folder);

    // Plans the files, opens the current folder, takes its lock and notes the
    // run; on an error nothing is held and the run does not count.
    [[nodiscard]] std::optional<RunError> Open(const RunRequest& request);
    // The untimed files, before the first clock reading.
    void WarmUp();
    // Cycles until Stop, from a pump, or an error. The next call goes on with
    // the next file, after a test file's error as after a Stop.
    [[nodiscard]] std::optional<RunError> RunCycles(RunObserver& observer);
    // The lock released and the recorder flushed or closed; `cycleError` is
    // what RunCycles returned. The recorder's error counts only when the
    // cycles had none.
    RunOutcome Finish(std::optional<RunError> cycleError,
                      RecorderAtFinish recorder = RecorderAtFinish::Flush);

    // Ends the run at the end of the cycle in progress, for `why`.
    void Stop(EndReason why = EndReason::Stopped) {
        stoppedFor_ = why;
        cycles_.Stop();
    }
    // The design's Running flag: the cycles go on; cleared by Stop.
    bool Running() const { return cycles_.Running(); }
    // From a successful Open until Finish. The folder, the sync and the
    // unbuffered choice are not changed meanwhile.
    bool Opened() const { return opened_; }

    // What waits in the recorder goes out, at any time.
    [[nodiscard]] std::optional<RunError> FlushRecorder();

    // The program's end: our test files are removed from every folder used
    // (TestFolders::CleanUp), shown to `watch`, which may stop it.
    CleanUpReport CleanUp(const CleanUpWatch& watch = {}) { return folders_.CleanUp(watch); }

    // Where the test files go. Changed only between runs.
    const std::filesystem::path& Folder() const { return folders_.Current(); }
    void SetFolder(const std::filesystem::path& folder);
    const std::vector<std::filesystem::path>& Folders() const { return folders_.All(); }
    void SetLockMethod(LockMethod method) { folders_.SetLocking(method); }
    // Whether each file is flushed to the disk before its close. Changed only between runs.
    bool Sync() const { return sync_; }
    void SetSync(bool sync) {
        if (!opened_) sync_ = sync;
    }
    // Whether each 16-byte write goes to the system at once (FileChannel::SetUnbuffered).
    // Changed only between runs.
    bool Unbuffered() const { return unbuffered_; }
    void SetUnbuffered(bool unbuffered) {
        if (!opened_) unbuffered_ = unbuffered;
    }

    // Where the cycles publish the start of the file in progress (a probe's
    // scrapes read it); none unless set.
    // The recorder of the machine's writers reads it too; without one, the
    // session's own.
    void PublishIn(FileInProgress* inProgress) {
        inProgress_ = inProgress ? inProgress : &ownInProgress_;
        cycles_.PublishIn(inProgress_);
    }

    // Where the kernel's sleeps are collected, each cycle (CycleLoop::CollectSleepsIn),
    // its table emptied at each Open; none unless set.
    void CollectSleepsIn(KernelStacks* stacks) {
        stacks_ = stacks;
        cycles_.CollectSleepsIn(stacks);
    }

    // Every sample of every run also goes to `recorder`, which outlives the runs.
    void SetRecorder(SampleRecorder* recorder) { recorder_ = recorder; }

    // The samples since the last Open.
    const RunTally& Tally() const { return tally_; }
    // The last run's files and the file system of its folder, as looked up at its Open.
    const FilePlan& Plan() const { return plan_; }
    const FileSystemLookup& FileSystem() const { return fileSystem_; }
    // The files the last run kept, and their bytes.
    const KeptFiles& Kept() const { return cycles_.Kept(); }
    // Where the cycles read the free space (CycleLoop::SetSpaceReader), for the tests.
    void SetSpaceReader(CycleLoop::SpaceReader reader) { cycles_.SetSpaceReader(std::move(reader)); }
    // The number of the run open or last opened; 0 before the first.
    long long RunNumber() const { return runNumber_; }
    // The system's evidence around the samples, opened for the folder's file
    // system at each Open.
    const SystemEvidence& Evidence() const { return evidence_; }
    // The recorder of the machine's writers, started at each Open for the
    // folder's disks and stopped at Finish.
    const WriterRecorder& Writers() const { return writers_; }

private:
    TestFolders folders_;
    const TestFolder* folder_ = nullptr;
    CycleLoop cycles_;
    SystemEvidence evidence_;
    WriterRecorder writers_;
    FileInProgress ownInProgress_;
    FileInProgress* inProgress_ = &ownInProgress_;
    FolderLock lock_;  // held while a run is open
    RunTally tally_;
    SampleRecorder* recorder_ = nullptr;
    KernelStacks* stacks_ = nullptr;
    FilePlan plan_;
    FileSystemLookup fileSystem_;
    bool sync_ = false;
    bool unbuffered_ = false;
    bool opened_ = false;
    long long runNumber_ = 0;
    long long cycle_ = 0;  // the last cycle of the run
    EndReason stoppedFor_ = EndReason::Stopped;
};

}  // namespace zarvel
