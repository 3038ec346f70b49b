#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chart/chart_rows.h"
#include "chart/sample_chart.h"
#include "measure/file_channel.h"
#include "measure/folder_lock.h"
#include "measure/run_figures.h"

namespace zarvel {

class SampleLog;
struct SampleRecord;

// Where a pump of the run stands: cycle n (from 1) and pump 1..4 of it.
//   1: right after the test file is closed and the end time read
//   2: after the sample is taken
//   3: after the chart shows it
//   4: after the file is deleted (or kept)
struct PumpPoint {
    long long cycle = 0;
    int pump = 0;
};

// The two settings a run reads from their boxes.
enum class Setting { Size, Width };

// What a run reads from and does to the window that holds it.
class RunWindow {
public:
    virtual ~RunWindow() = default;

    virtual std::string SizeText() const = 0;
    virtual std::string WidthText() const = 0;
    virtual bool DeleteTicked() const = 0;
    virtual std::string CommentText() const = 0;
    // The setting's name as the window shows it, for messages.
    virtual std::string SettingLabel(Setting setting) const = 0;
    virtual void SetInputsEnabled(bool enabled) = 0;

    virtual ChartRows& Rows() = 0;
    // A sample has shifted in: show it, at the latest in the next frame of the
    // screen.
    virtual void RefreshChart() = 0;
    // Draws the chart as it is now, before it returns.
    virtual void DrawChart() = 0;
    // Copies the chart, its picture and its data, to the clipboard.
    virtual void CopyChart() = 0;

    // Lets the window handle what is pending: clicks, repaints, the close.
    virtual void PumpEvents(PumpPoint at) = 0;
    virtual void ReportError(const std::string& message) = 0;
};

// A run's values worked out from the settings before anything changes.
struct RunPlan {
    double width = 0.0;  // unrounded, for the lay-out
    RowCount rows;
    std::int32_t writeCount = 0;
    double sizeKilobytes = 0.0;
};

// A setting whose value a run cannot take: which one, as typed, and what it takes.
struct SettingRefusal {
    Setting setting;
    std::string text;
    std::string accepted;

    // "\"Width of the chart (samples)\" cannot be \"40000\": it takes a number of samples from 0 to 32766."
    std::string Message(std::string_view label) const;
};

std::variant<RunPlan, SettingRefusal> PlanRun(std::string_view sizeText, std::string_view widthText);

// Start and Stop/Store with the shared state of the window: the flag that
// keeps the cycle going and the width the chart was last laid out for.
//
// Start reads the settings, takes the test folder's lock, readies the chart,
// locks the settings and runs cycles until Stop/Store clears the flag: each
// cycle times the writing of one test file, lets the window handle its events,
// shows the sample, deletes the file when asked, and handles events again.
class Run {
public:
    Run(RunWindow& window, std::filesystem::path folder);

    // The window's Load: the chart laid out for the load width.
    void LoadChart();

    // The Start button. Returns when the run has ended. Ignored while a run is
    // in progress.
    void StartRun();

    // The Stop/Store button; works whether or not a run is in progress. During
    // a run the footnote is set at once and the copy is made when the run has
    // ended, so that the clipboard holds what the chart then shows.
    void StopAndStore();

    // Ends the run at the end of the cycle in progress without storing, for a
    // window that is closing.
    void EndRun() { running_ = false; }

    // The window's Unload: the test files are removed from every folder used
    // since the start, except from one that another Zarvel is testing.
    void Unload();

    bool Running() const { return running_; }
    bool Active() const { return active_; }
    std::optional<double> LaidWidth() const { return laidWidth_; }

    // Where the test files go and whether each is flushed to the disk before
    // its close. Changed only between runs.
    const std::filesystem::path& Folder() const { return folders_[folder_]; }
    void SetFolder(const std::filesystem::path& folder);
    bool Sync() const { return sync_; }
    void SetSync(bool sync) { sync_ = sync; }
    // Every folder used since the start, as RowStamp::folder counts them.
    const std::vector<std::filesystem::path>& Folders() const { return folders_; }

    // Every sample of every run also goes to `log`, which outlives the run.
    void SetLog(SampleLog* log) { log_ = log; }
    // A row's sample as a line of the log.
    SampleRecord RecordOf(const RowStamp& stamp, Sample seconds) const;

    // The samples since the last Start.
    const SampleHistogram& Figures() const { return figures_; }
    // The size in kilobytes of the run in progress or the last one.
    double SizeKilobytes() const { return sizeKilobytes_; }
    bool HasRun() const { return runNumber_ > 0; }

    // The name of the untimed files written before the first cycle of a run,
    // and the largest size for which they are written.
    static std::filesystem::path WarmUpPath(const std::filesystem::path& folder);
    static constexpr std::int64_t kMaxWarmUpBytes = 64 * 1024 * 1024;

private:
    void WarmUp(const RunPlan& plan);
    [[nodiscard]] std::optional<std::string> Cycles(const RunPlan& plan);
    [[nodiscard]] std::optional<std::string> FlushLog();

    RunWindow& window_;
    std::vector<std::filesystem::path> folders_;
    std::size_t folder_ = 0;
    bool sync_ = false;
    SampleLog* log_ = nullptr;

    FileChannel channel_;  // kept for the window's life, so that every run starts warm
    FolderLock lock_;      // held while a run goes
    SampleHistogram figures_;
    double sizeKilobytes_ = 0.0;
    long long runNumber_ = 0;

    bool running_ = false;      // cleared by Stop/Store, read at the end of each cycle
    bool active_ = false;       // inside StartRun
    bool storeWanted_ = false;  // Stop/Store came during the run: copy when it has ended
    std::optional<std::string> logError_;
    std::optional<double> laidWidth_;
};

}  // namespace zarvel
