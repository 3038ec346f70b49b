#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/row_count.h"
#include "engine/cycle_loop.h"
#include "engine/folder_lock.h"
#include "engine/run_plan.h"
#include "engine/run_tally.h"
#include "engine/sample_consumer.h"
#include "engine/test_folders.h"

namespace zarvel {

class SampleLog;
struct SampleRecord;

// What a window's run reads from and does to the window that holds it. As a
// SampleConsumer it takes each sample into its chart and shows it, at the
// latest in the next frame of the screen; as a CycleHost it says whether to
// delete each file and lets its events run.
class RunWindow : public CycleHost, public SampleConsumer {
public:
    virtual std::string SizeText() const = 0;
    virtual std::string WidthText() const = 0;
    virtual std::string CommentText() const = 0;
    // The setting's name as the window shows it, for messages.
    virtual std::string SettingLabel(Setting setting) const = 0;
    virtual void SetInputsEnabled(bool enabled) = 0;

    // Start: the chart gets `rows` rows, laid out afresh when `width` is not
    // the width they were laid out for.
    virtual void ReadyChart(double width, RowCount rows) = 0;
    // Stop/Store: the comment under the chart.
    virtual void SetFootnote(std::string footnote) = 0;
    // Draws the chart as it is now, before it returns.
    virtual void DrawChart() = 0;
    // Copies the chart, its picture and its data, to the clipboard.
    virtual void CopyChart() = 0;

    virtual void ReportError(const std::string& message) = 0;
};

// The window's Start and Stop/Store, and its close. Start reads the settings,
// opens the test folder and takes its lock, readies the chart, locks the
// settings and runs the cycles until Stop/Store; the samples go to the run's
// figures, the log and the window's chart. Stop/Store ends the run with its
// cycle, puts the comment under the chart at once and copies the chart when
// the run has ended, so that the clipboard holds what the chart then shows.
class Run {
public:
    Run(RunWindow& window, std::filesystem::path folder);

    // The Start button. Returns when the run has ended. Ignored while a run is
    // in progress.
    void StartRun();

    // The Stop/Store button; works whether or not a run is in progress.
    void StopAndStore();

    // Ends the run at the end of the cycle in progress without storing, for a
    // window that is closing.
    void EndRun() { cycles_.Stop(); }

    // The window's Unload: the log's last lines are written and the test files
    // removed (TestFolders::CleanUp). A message when the log could not take
    // its last lines.
    [[nodiscard]] std::optional<std::string> Unload();

    // The design's Running flag: the cycles go on; cleared by Stop/Store.
    bool Running() const { return cycles_.Running(); }
    // Inside Start: from the settings' check until the run has ended and
    // stored. The folder, the sync and the unbuffered choice are not changed meanwhile.
    bool InProgress() const { return inProgress_; }

    // Where the test files go and whether each is flushed to the disk before
    // its close. Changed only between runs.
    const std::filesystem::path& Folder() const { return folders_.Current(); }
    void SetFolder(const std::filesystem::path& folder);
    const std::vector<std::filesystem::path>& Folders() const { return folders_.All(); }
    // How runs lock their folder: LockMethod::kFolder unless set.
    void SetLockMethod(LockMethod method) { folders_.SetLocking(method); }
    bool Sync() const { return sync_; }
    void SetSync(bool sync) {
        if (!inProgress_) sync_ = sync;
    }
    // Whether each 16-byte write goes to the system at once (FileChannel::SetUnbuffered).
    // Changed only between runs.
    bool Unbuffered() const { return unbuffered_; }
    void SetUnbuffered(bool unbuffered) {
        if (!inProgress_) unbuffered_ = unbuffered;
    }

    // Every sample of every run also goes to `log`, which outlives the run.
    void SetLog(SampleLog* log) { log_ = log; }

    // The samples since the last Start.
    const RunTally& Tally() const { return tally_; }
    const SampleHistogram& Figures() const { return tally_.Histogram(); }
    // The size in kilobytes of the run in progress or the last one.
    double SizeKilobytes() const { return sizeKilobytes_; }
    bool HasRun() const { return runNumber_ > 0; }

    CycleLoop& Cycles() { return cycles_; }

private:
    [[nodiscard]] std::optional<std::string> FlushLog();

    RunWindow& window_;
    TestFolders folders_;
    CycleLoop cycles_;
    FolderLock lock_;  // held while a run goes
    RunTally tally_;
    SampleLog* log_ = nullptr;
    bool sync_ = false;
    bool unbuffered_ = false;
    double sizeKilobytes_ = 0.0;
    long long runNumber_ = 0;

    bool inProgress_ = false;
    bool storeWanted_ = false;  // Stop/Store came during the run: copy when it has ended
    std::optional<std::string> logError_;
};

}  // namespace zarvel
