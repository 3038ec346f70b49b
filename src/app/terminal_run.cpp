#include "app/terminal_run.h"

#include <QCoreApplication>
#include <QLocale>

#include <csignal>
#include <optional>
#include <string_view>
#include <variant>

#include "app/signal_route.h"
#include "base/clock.h"
#include "engine/cycle_loop.h"
#include "engine/file_system.h"
#include "engine/folder_lock.h"
#include "engine/run_plan.h"
#include "engine/run_tally.h"
#include "engine/test_folders.h"
#include "report/sample_log.h"
#include "report/terminal_report.h"

namespace zarvel {
namespace {

TerminalStyle StyleOfLocale() { return TextStyle::OfTerminal(QLocale().decimalPoint().toStdString()); }

// The cycles' host in a terminal: deletes each file unless kept, lets the
// route in at every pump, prints the line of each second and ends the run
// when its count or time is reached or a signal came.
class TerminalHost : public CycleHost, public SampleConsumer {
public:
    TerminalHost(const TerminalOptions& options, CycleLoop& cycles, const RunTally& tally,
                 const SignalRoute& route, std::FILE* out)
        : options_(options), cycles_(cycles), tally_(tally), route_(route), out_(out) {}

    bool DeleteTicked() const override { return !options_.keep; }

    void PumpEvents(PumpPoint at) override {
        QCoreApplication::processEvents();
        const Clock::time_point now = Clock::now();
        if (!options_.json && now - lastLine_ >= std::chrono::seconds(1)) {
            const std::string line =
                SecondLine(std::chrono::system_clock::now(), ReportOf(tally_), last_, style_);
            std::fputs(line.c_str(), out_);
            std::fflush(out_);
            last_.Clear();
            lastLine_ = now;
        }
        if (route_.Received()) {
            ended_ = EndReason::Signal;
            cycles_.Stop();
        } else if (options_.count > 0 && at.cycle >= options_.count) {
            ended_ = EndReason::Count;
            cycles_.Stop();
        } else if (options_.seconds > 0 &&
                   std::chrono::duration<double>(now - started_).count() >= options_.seconds) {
            ended_ = EndReason::Time;
            cycles_.Stop();
        }
    }

    std::optional<std::string> Take(const StampedSample& sample) override {
        last_.Add(sample.seconds);
        return std::nullopt;
    }

    // Just before the first cycle: its time counts, the warm-up's does not.
    void Begin() {
        started_ = Clock::now();
        lastLine_ = started_;
    }

    EndReason Ended() const { return ended_; }
    double WallSeconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }
    const TerminalStyle& Style() const { return style_; }

private:
    const TerminalOptions& options_;
    CycleLoop& cycles_;
    const RunTally& tally_;
    const SignalRoute& route_;
    std::FILE* out_;
    TerminalStyle style_ = StyleOfLocale();
    LastSecond last_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point lastLine_ = started_;
    EndReason ended_ = EndReason::Signal;
};

void Say(std::FILE* err, const std::string& message) {
    std::fputs(("zarvel: " + message + "\n").c_str(), err);
    std::fflush(err);
}

}  // namespace

int RunInTerminal(const TerminalOptions& options, SampleLog* log, std::FILE* out, std::FILE* err) {
    SignalRoute route;
    auto planned = PlanFiles(options.sizeText);
    if (auto* refusal = std::get_if<SettingRefusal>(&planned)) {
        Say(err, refusal->Message("--size"));
        return 2;
    }
    const FilePlan& plan = std::get<FilePlan>(planned);

    TestFolders folders(options.folder);
    const TestFolder* folder = nullptr;
    if (std::optional<FileError> folderError = folders.OpenCurrent(folder)) {
        Say(err, FolderErrorMessage(*folderError));
        return kRunEndedByError;
    }
    FolderLock lock(folders.Locking());
    if (std::optional<LockError> lockError = lock.Take(*folder)) {
        Say(err, lockError->Message());
        return kRunEndedByError;
    }

    const FileSystemLookup lookup = FindFileSystem(options.folder);
    if (log) {
        if (std::optional<std::string> noteError =
                log->NoteRun(1, options.folder, lookup.FullText(), plan.sizeKilobytes, options.sync)) {
            Say(err, *noteError);
            return kRunEndedByError;
        }
    }

    CycleLoop cycles;
    RunTally tally;
    TerminalHost host(options, cycles, tally, route, out);
    cycles.Prepare(*folder, plan.writeCount);
    const RunKeepers keepers(tally, log, folders.All());
    const CycleSettings settings{plan.writeCount, plan.sizeKilobytes, options.sync, 1, 0};
    host.Begin();
    std::optional<std::string> failure = cycles.Go(*folder, &lock, settings, host, {keepers.All(), &host});
    const double wallSeconds = host.WallSeconds();
    lock.Release(true);
    if (log) {
        if (std::optional<std::string> logError = log->Close(); logError && !failure) failure = logError;
    }
    folders.CleanUp();

    RunFacts facts{plan.sizeKilobytes, options.folder,     lookup, options.sync,
                   wallSeconds,        {host.Ended(), {}}, {}};
    // The cycle hands its failure on as a text, without its kind.
    if (failure) facts.outcome = {EndReason::Error, RunError{RunErrorKind::TestFile, {}, 0, *failure}};
    const RunReport runReport = ReportOf(tally, std::move(facts));
    const std::string report = options.json ? SummaryJson(runReport) : SummaryText(runReport, host.Style());
    std::fputs(report.c_str(), out);
    std::fflush(out);
    if (failure) {
        Say(err, *failure);
        return kRunEndedByError;
    }
    if (int signal = route.Received(); signal == SIGTERM || signal == SIGHUP)
        SignalRoute::EndAsSignal(signal);
    return 0;
}

}  // namespace zarvel
