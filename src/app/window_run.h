#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/row_count.h"
#include "chart/run_summary.h"
#include "engine/run/run_plan.h"
#include "engine/run/run_session.h"
#include "engine/run_observer.h"

namespace zarvel {

class SampleLog;

// What a window's run reads from and does to the window that holds it. As a
// RunObserver it shows each sample in its chart, at the latest in the next
// frame of the screen, says whether to delete each file and lets its events run.
class RunWindow : public RunObserver {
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

// The window's Start and Stop/Store, and its close, over the run session.
// Start reads the settings, opens the test folder and takes its lock, readies
// the chart, locks the settings and runs the cycles until Stop/Store; the
// samples go to the run's figures, the log and the window's chart. Stop/Store
// ends the run with its cycle, puts the comment under the chart at once and
// copies the chart when the run has ended, so that the clipboard holds what
// the chart then shows.
class WindowRun {
public:
    WindowRun(RunWindow& window, std::filesystem::path folder);

    // The Start button. Returns when the run has ended. Ignored while a run is
    // in progress.
    void StartRun();

    // The Stop/Store button; works whether or not a run is in progress.
    void StopAndStore();

    // Ends the run at the end of the cycle in progress without storing, for a
    // window that is closing.
    void EndRun() { session_.Stop(); }

    // The window's Unload: the log's last lines are written and the test files
    // removed (TestFolders::CleanUp). A message when the log could not take
    // its last lines; what the clean-up left is in LastCleanUp.
    // `watch` is shown the removal's progress and may stop it.
    [[nodiscard]] std::optional<std::string> Unload(const CleanUpWatch& watch = {});
    const CleanUpReport& LastCleanUp() const { return cleanUp_; }

    // The design's Running flag: the cycles go on; cleared by Stop/Store.
    bool Running() const { return session_.Running(); }
    // Inside Start: from the settings' check until the run has ended and
    // stored. The folder, the sync and the unbuffered choice are not changed
    // meanwhile.
    bool InProgress() const { return inProgress_; }

    const std::filesystem::path& Folder() const { return session_.Folder(); }
    void SetFolder(const std::filesystem::path& folder) {
        if (!inProgress_) session_.SetFolder(folder);
    }
    const std::vector<std::filesystem::path>& Folders() const { return session_.Folders(); }
    // How runs lock their folder: LockMethod::kFolder unless set.
    void SetLockMethod(LockMethod method) { session_.SetLockMethod(method); }
    bool Sync() const { return session_.Sync(); }
    void SetSync(bool sync) {
        if (!inProgress_) session_.SetSync(sync);
    }
    bool Unbuffered() const { return session_.Unbuffered(); }
    void SetUnbuffered(bool unbuffered) {
        if (!inProgress_) session_.SetUnbuffered(unbuffered);
    }

    // The least a stall takes, seconds (>= 0), for the runs started from now
    // on; a run in progress keeps the floor it started with.
    double StallFloor() const { return stallFloor_; }
    void SetStallFloor(double seconds) { stallFloor_ = seconds; }
    // The kernel's sleeps are collected in `stacks` (RunSession::CollectSleepsIn),
    // none for nullptr; changed only between runs.
    void CollectSleepsIn(KernelStacks* stacks) {
        if (!inProgress_) session_.CollectSleepsIn(stacks);
    }

    // Every sample of every run also goes to `log`, which outlives the run.
    void SetLog(SampleLog* log);

    // The whole run since the last Start, each sample added as the window is
    // shown it; cleared by a Start that opens its folder.
    const RunSummary& Summary() const { return summary_; }

    // The samples since the last Start.
    const RunTally& Tally() const { return session_.Tally(); }
    const SampleHistogram& Figures() const { return session_.Tally().Histogram(); }
    // The size in kilobytes of the run in progress or the last one.
    double SizeKilobytes() const { return session_.Plan().sizeKilobytes; }
    bool HasRun() const { return session_.RunNumber() > 0; }
    // The files the last run kept.
    const KeptFiles& Kept() const { return session_.Kept(); }

private:
    RunWindow& window_;
    RunSession session_;
    RunSummary summary_;
    CleanUpReport cleanUp_;
    bool inProgress_ = false;
    bool storeWanted_ = false;  // Stop/Store came during the run: copy when it has ended
    double stallFloor_ = kDefaultStallFloor;
    std::optional<RunError> logError_;
};

}  // namespace zarvel
