#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "chart/chart_rows.h"

namespace zarvel {

// The settings' names as the window labels them.
inline constexpr std::string_view kSizeLabel = "Size of the test files (kbytes)";
inline constexpr std::string_view kWidthLabel = "Width of the chart (samples)";

// The width at which the chart is laid out when the window loads.
inline constexpr double kLoadWidth = 300.0;

// Where a pump of the run stands: cycle n (from 1) and pump 1..4 of it.
//   1: right after the test file is closed and the end time read
//   2: after the sample is taken
//   3: after the chart shows it
//   4: after the file is deleted (or kept)
struct PumpPoint {
    long long cycle = 0;
    int pump = 0;
};

// What a run reads from and does to the window that holds it.
class RunWindow {
public:
    virtual ~RunWindow() = default;

    virtual std::string SizeText() const = 0;
    virtual std::string WidthText() const = 0;
    virtual bool DeleteTicked() const = 0;
    virtual std::string CommentText() const = 0;
    virtual void SetInputsEnabled(bool enabled) = 0;

    virtual ChartRows& Rows() = 0;
    virtual void RefreshChart() = 0;                          // draws before it returns
    virtual void StoreChart(const std::string& comment) = 0;  // footnote, then clipboard

    // Lets the window handle what is pending: clicks, repaints, the close.
    virtual void PumpEvents(PumpPoint at) = 0;
    virtual void ReportError(const std::string& message) = 0;
};

// A run's values worked out from the settings before anything changes.
struct RunPlan {
    double width = 0.0;
    std::int16_t rowCount = 0;
    std::int32_t writeCount = 0;
};

// The plan, or a message that names the setting out of range and what it takes.
std::variant<RunPlan, std::string> PlanRun(std::string_view sizeText, std::string_view widthText);

// Start and Stop/Store with the shared state of the window: the flag that
// keeps the cycle going and the width the chart was last laid out for.
//
// Start reads the settings, readies the chart, locks the settings and runs
// cycles until Stop/Store clears the flag: each cycle times the writing of one
// test file, lets the window handle its events, shows the sample, deletes the
// file when asked, and handles events again.
class Run {
public:
    Run(RunWindow& window, std::filesystem::path directory);

    // The window's Load: the chart laid out for the load width.
    void LoadChart();

    // The Start button. Returns when the run has ended. Ignored while a run is
    // in progress.
    void StartRun();

    // The Stop/Store button; works whether or not a run is in progress.
    void StopAndStore();

    // Ends the run at the end of the cycle in progress without storing, for a
    // window that is closing.
    void EndRun() { running_ = false; }

    // The window's Unload: every test file in the directory is removed.
    void Unload() const;

    bool Running() const { return running_; }
    bool Active() const { return active_; }
    std::optional<double> LaidWidth() const { return laidWidth_; }

private:
    std::optional<std::string> Cycles(const RunPlan& plan);

    RunWindow& window_;
    std::filesystem::path directory_;
    bool running_ = false;  // cleared by Stop/Store, read at the end of each cycle
    bool active_ = false;   // inside StartRun
    std::optional<double> laidWidth_;
};

}  // namespace zarvel
