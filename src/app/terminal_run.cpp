#include "app/terminal_run.h"

#include <QCoreApplication>
#include <QLocale>

#include <csignal>
#include <memory>
#include <optional>
#include <string_view>

#include "app/exit_status.h"
#include "app/signal_route.h"
#include "base/clock.h"
#include "base/decimal_text.h"
#include "engine/kernel_stacks/kernel_stacks.h"
#include "engine/run/run_errors.h"
#include "engine/run/run_session.h"
#include "report/terminal_report.h"

namespace zarvel {

TerminalStyle StyleOfLocale() { return TextStyle::OfTerminal(QLocale().decimalPoint().toStdString()); }

namespace {

// The run's observer in a terminal: deletes each file unless kept, lets the
// signals in at every pump, prints the line of each second and ends the run
// when its count or time is reached or a signal came.
class TerminalHost : public RunObserver {
public:
    TerminalHost(const Options& options, RunSession& session, const SignalRoute& route, std::FILE* out)
        : options_(options), session_(session), route_(route), out_(out) {}

    bool DeleteTicked() const override { return !options_.keep; }

    void PumpEvents(PumpPoint at) override {
        QCoreApplication::processEvents();
        const Clock::time_point now = Clock::now();
        if (!options_.json && now - lastLine_ >= std::chrono::seconds(1)) {
            RunFacts facts;
            facts.kept = session_.Kept();
            const std::string line = SecondLine(std::chrono::system_clock::now(),
                                                ReportOf(session_.Tally(), std::move(facts)), last_, style_);
            std::fputs(line.c_str(), out_);
            std::fflush(out_);
            last_.Clear();
            lastLine_ = now;
        }
        if (route_.Received()) {
            session_.Stop(EndReason::Signal);
        } else if (options_.count > 0 && at.cycle >= options_.count) {
            session_.Stop(EndReason::Count);
        } else if (options_.seconds > 0 &&
                   std::chrono::duration<double>(now - started_).count() >= options_.seconds) {
            session_.Stop(EndReason::Time);
        }
    }

    std::optional<RunError> Show(const JudgedSample& judged) override {
        last_.Add(judged.sample.seconds, judged.IsStall());
        return std::nullopt;
    }

    // Just before the first cycle: its time counts, the warm-up's does not.
    void Begin() {
        started_ = Clock::now();
        lastLine_ = started_;
    }

    double WallSeconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }
    const TerminalStyle& Style() const { return style_; }

private:
    const Options& options_;
    RunSession& session_;
    const SignalRoute& route_;
    std::FILE* out_;
    TerminalStyle style_ = StyleOfLocale();
    LastSecond last_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point lastLine_ = started_;
};

// The clean-up's lines: at once how many of our files it removes and from
// where, then its progress every second. A signal that arrives meanwhile
// stops it: the rest of our files stay.
class CleanUpLines {
public:
    CleanUpLines(const SignalRoute& route, std::FILE* out)
        : route_(route), out_(out), signals_(route.Count()) {}

    bool operator()(const CleanUpProgress& progress) {
        QCoreApplication::processEvents();  // lets a signal in
        const Clock::time_point now = Clock::now();
        std::string line;
        if (progress.done == 0) {
            line = "removing " + DecimalText(progress.total) + " test files from ";
            if (progress.folders.size() == 1) {
                line += progress.folders.front().folder.string();
            } else {
                line += "their folders: " + FolderFilesText(progress.folders);
            }
            line += "; a signal (Ctrl+C) stops it and leaves the rest\n";
            lastLine_ = now;
        } else if (now - lastLine_ >= std::chrono::seconds(1)) {
            line = "removed " + DecimalText(progress.done) + " of " + DecimalText(progress.total) +
                   " test files\n";
            lastLine_ = now;
        }
        if (!line.empty()) {
            std::fputs(line.c_str(), out_);
            std::fflush(out_);
        }
        return route_.Count() == signals_;
    }

private:
    const SignalRoute& route_;
    std::FILE* out_;
    long long signals_;  // those that came before the clean-up
    Clock::time_point lastLine_ = Clock::now();
};

}  // namespace

void Say(std::FILE* err, const std::string& message) {
    std::fputs(("zarvel: " + message + "\n").c_str(), err);
    std::fflush(err);
}

int RunInTerminal(const Options& options, SampleRecorder* log, std::FILE* out, std::FILE* err) {
    SignalRoute route;
    const std::filesystem::path folder = options.folder.empty() ? HomeTestFolder() : options.folder;
    RunSession session(folder);
    session.SetSync(options.sync);
    session.SetUnbuffered(options.unbuffered);
    session.SetRecorder(log);
    // Loaded here, on the thread that runs the cycles; without permission said once, and the run goes on.
    std::unique_ptr<KernelStacks> stacks;
    if (options.kernelStacks) {
        stacks = MakeKernelStacks();
        if (std::optional<std::string> refusal = stacks->Start()) Say(err, *refusal);
        if (stacks->Recording()) session.CollectSleepsIn(stacks.get());
        // What the kernel's account of who wrote lacks on this kernel, said once.
        if (const std::shared_ptr<BlockWriters> writers = stacks->Writers())
            for (const std::string& lack : writers->Lacking()) Say(err, lack);
    }
    if (std::optional<RunError> openError =
            session.Open({options.sizeText.empty() ? kTerminalSizeText : options.sizeText, "--size",
                          options.stallFloor})) {
        Say(err, openError->message);
        return openError->kind == RunErrorKind::Setting ? kExitBadUsage : kExitRunError;
    }

    TerminalHost host(options, session, route, out);
    session.WarmUp();
    host.Begin();
    std::optional<RunError> cycleError = session.RunCycles(host);
    const double wallSeconds = host.WallSeconds();
    const RunOutcome outcome = session.Finish(std::move(cycleError), RecorderAtFinish::Close);
    // Said on standard error with --json, so that standard output holds the JSON alone.
    const CleanUpReport cleanUp = session.CleanUp(CleanUpLines(route, options.json ? err : out));

    RunFacts facts;
    facts.sizeKilobytes = session.Plan().sizeKilobytes;
    facts.folder = folder;
    facts.fileSystem = session.FileSystem();
    facts.sync = options.sync;
    facts.unbuffered = options.unbuffered;
    facts.wallSeconds = wallSeconds;
    facts.outcome = outcome;
    facts.cleanUp = cleanUp;
    facts.kept = session.Kept();
    if (stacks && stacks->Recording()) facts.kernelStacks = stacks->Table();
    const RunReport runReport = ReportOf(session.Tally(), std::move(facts), options.json);
    const std::string report = options.json ? SummaryJson(runReport) : SummaryText(runReport, host.Style());
    std::fputs(report.c_str(), out);
    std::fflush(out);
    if (cleanUp.stopped) {
        // A signal during the clean-up: what is left, and where, then the signal's status.
        Say(err, CleanUpMessage(cleanUp));
        SignalRoute::EndAsSignal(route.Last());
    }
    if (outcome.error) {
        Say(err, outcome.error->message);
        return kExitRunError;
    }
    if (int signal = route.Received(); signal == SIGTERM || signal == SIGHUP)
        SignalRoute::EndAsSignal(signal);
    return kExitDone;
}

}  // namespace zarvel
