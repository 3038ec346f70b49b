#include "app/window_run.h"

#include <variant>

#include "report/sample_log.h"

namespace zarvel {
namespace {

// The window's observer, with each judged sample added to the run's summary
// first, so that the chart's strip draws it with the rows, and its delete's
// time after it, so that the review's samples and stalls have it.
class SummaryFeed : public RunObserver {
public:
    SummaryFeed(RunObserver& window, RunSummary& summary) : window_(window), summary_(summary) {}

    bool DeleteTicked() const override { return window_.DeleteTicked(); }
    void PumpEvents(PumpPoint at) override { window_.PumpEvents(at); }
    [[nodiscard]] std::optional<RunError> Show(const JudgedSample& judged) override {
        summary_.Add(judged);
        return window_.Show(judged);
    }
    void ShowDelete(const StampedSample& sample) override {
        summary_.NoteDelete(sample.stamp);
        window_.ShowDelete(sample);
    }

private:
    RunObserver& window_;
    RunSummary& summary_;
};

}  // namespace

WindowRun::WindowRun(RunWindow& window, std::filesystem::path folder)
    : window_(window), session_(std::move(folder)) {}

void WindowRun::SetLog(SampleLog* log) { session_.SetRecorder(log); }

void WindowRun::StartRun() {
    if (inProgress_) return;  // no run inside a run

    // The width is the window's alone; it is checked first, before anything changes.
    auto planned = PlanRun(window_.SizeText(), window_.WidthText());
    if (auto* refusal = std::get_if<SettingRefusal>(&planned)) {
        window_.ReportError(refusal->Message(window_.SettingLabel(refusal->setting)));
        return;
    }
    const RunPlan& plan = std::get<RunPlan>(planned);
    if (std::optional<RunError> openError =
            session_.Open({window_.SizeText(), window_.SettingLabel(Setting::Size), stallFloor_})) {
        window_.ReportError(openError->message);
        return;
    }

    inProgress_ = true;
    summary_.Clear();
    window_.ReadyChart(plan.width, plan.rows);
    session_.WarmUp();
    logError_.reset();
    storeWanted_ = false;
    window_.SetInputsEnabled(false);

    SummaryFeed feed(window_, summary_);
    std::optional<RunError> cycleError = session_.RunCycles(feed);
    RunOutcome outcome = session_.Finish(std::move(cycleError));
    if (!outcome.error && logError_) outcome.error = logError_;
    window_.DrawChart();
    if (storeWanted_) window_.CopyChart();
    inProgress_ = false;
    if (outcome.error) {
        window_.SetInputsEnabled(true);
        window_.ReportError(outcome.error->message);
    }
}

void WindowRun::StopAndStore() {
    session_.Stop();
    window_.SetFootnote(window_.CommentText());
    if (std::optional<RunError> logError = session_.FlushRecorder()) {
        if (inProgress_) {
            logError_ = logError;
        } else {
            window_.ReportError(logError->message);
        }
    }
    if (inProgress_) {
        storeWanted_ = true;
    } else {
        window_.DrawChart();
        window_.CopyChart();
    }
    window_.SetInputsEnabled(true);
}

std::optional<std::string> WindowRun::Unload(const CleanUpWatch& watch) {
    std::optional<RunError> logError = session_.FlushRecorder();
    cleanUp_ = session_.CleanUp(watch);
    if (logError) return logError->message;
    return std::nullopt;
}

}  // namespace zarvel
