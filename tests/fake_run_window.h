#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/window_run.h"
#include "chart/sample_chart.h"

namespace zarvel {

// A window without widgets for the run: settings as plain values, the chart's
// rows, and pumps that a test scripts. `script` runs at every pump; the run is
// stopped anyway after 40 cycles so that no test can hang. Its rows are laid
// out for the load width, as the window's Load lays out its chart.
class FakeRunWindow : public RunWindow {
public:
    FakeRunWindow() { LayOutRows(rows, kLoadWidth); }

    std::string size = "1";
    std::string width = "300";
    std::string comment;
    bool deleteTicked = true;
    bool inputsEnabled = true;

    ChartRows rows;
    std::function<void(PumpPoint)> script;
    std::vector<PumpPoint> pumps;
    std::vector<std::string> errors;
    std::vector<std::string> copies;  // the rows as text at each copy, with the footnote first
    int draws = 0;
    int refreshes = 0;
    WindowRun* run = nullptr;

    std::string SizeText() const override { return size; }
    std::string WidthText() const override { return width; }
    bool DeleteTicked() const override { return deleteTicked; }
    std::string CommentText() const override { return comment; }
    std::string SettingLabel(Setting setting) const override {
        return setting == Setting::Size ? "Size" : "Width";
    }
    void SetInputsEnabled(bool enabled) override { inputsEnabled = enabled; }
    void ReadyChart(double chartWidth, RowCount count) override {
        if (ReadyRows(rows, chartWidth, count)) ++draws;
    }
    std::optional<RunError> Show(const JudgedSample& judged) override {
        PushSample(rows, judged.sample.seconds, judged.sample.stamp);
        ++refreshes;
        return std::nullopt;
    }
    void SetFootnote(std::string footnote) override { rows.SetFootnote(std::move(footnote)); }
    void DrawChart() override { ++draws; }
    void CopyChart() override { copies.push_back(rows.Footnote() + "\n" + ClipboardText(rows)); }
    void PumpEvents(PumpPoint at) override {
        pumps.push_back(at);
        if (script) script(at);
        if (at.cycle > 40 && run && run->Running()) {
            ADD_FAILURE() << "the run did not stop";
            run->StopAndStore();
        }
    }
    void ReportError(const std::string& message) override { errors.push_back(message); }

    long long Cycles() const { return pumps.empty() ? 0 : pumps.back().cycle; }

    // The samples on the chart, oldest first.
    std::vector<double> Samples() const {
        std::vector<double> samples;
        for (int row = 1; row <= rows.RowCount(); ++row) {
            if (ChartRows::IsSample(rows.ValueAt(row))) samples.push_back(rows.ValueAt(row));
        }
        return samples;
    }
};

}  // namespace zarvel
