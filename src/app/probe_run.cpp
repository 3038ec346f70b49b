#include "app/probe_run.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <csignal>
#include <list>
#include <memory>
#include <optional>
#include <variant>

#include "app/exit_status.h"
#include "app/metrics_server.h"
#include "app/probe_consumer.h"
#include "app/probe_metrics.h"
#include "app/signal_route.h"
#include "app/stall_feed.h"
#include "app/terminal_run.h"
#include "app/web_config.h"
#include "base/clock.h"
#include "base/counted.h"
#include "base/decimal_text.h"
#include "base/number_text.h"
#include "engine/files/file_system.h"
#include "engine/run/run_errors.h"
#include "engine/run/run_plan.h"
#include "engine/run/run_session.h"
#include "report/run_report.h"
#include "report/terminal_report.h"

namespace zarvel {
namespace {

std::string HostAndPort(const std::string& address, int port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + DecimalText(static_cast<long long>(port));
}

// The device label: the block device's name, else what is mounted ("tmpfs",
// "server:/export"); the fstype label: the mount's type.
FolderMetrics::Labels LabelsOf(const std::filesystem::path& folder, const FileSystemLookup& lookup) {
    FolderMetrics::Labels labels{folder.string(), "unknown", "unknown"};
    if (lookup.fileSystem) {
        const FileSystem& found = *lookup.fileSystem;
        labels.fstype = found.type;
        labels.device = found.device ? found.device->name : found.source;
    }
    return labels;
}

// One probed folder: its own run session (test folder, lock, tally, clean-up)
// and metrics. The session stays open from period to period; it is let go
// after its folder or lock was lost, and opened afresh at the next period.
struct ProbedFolder {
    ProbedFolder(const std::filesystem::path& path, FolderMetrics& folderMetrics, StallFeed* stalls)
        : session(path), metrics(folderMetrics), consumer(folderMetrics, stalls, path.string()) {
        session.PublishIn(&metrics.InProgress());
    }

    RunSession session;
    FolderMetrics& metrics;
    ProbeConsumer consumer;
    std::optional<std::string> problem;  // what failed last, while it fails
    Clock::time_point due;
};

// The observer of one period's cycle in a folder: deletes its file, counts
// the delete when the session's tally judged it slow (its SlowDeletes, by the
// run's floor), and stops the cycles after the first.
class OneFileObserver : public RunObserver {
public:
    explicit OneFileObserver(ProbedFolder& folder) : folder_(folder) {}

    bool DeleteTicked() const override { return true; }

    void PumpEvents(PumpPoint at) override {
        if (at.pump == 4) folder_.session.Stop();
    }

    std::optional<RunError> Show(const JudgedSample& judged) override {
        folder_.consumer.Take(judged);
        slowBefore_ = folder_.session.Tally().Deletes().Count();
        return std::nullopt;
    }

    // The tally has judged the delete by now.
    void ShowDelete(const StampedSample& /*sample*/) override {
        if (folder_.session.Tally().Deletes().Count() > slowBefore_) folder_.metrics.CountSlowDelete();
    }

private:
    ProbedFolder& folder_;
    long long slowBefore_ = 0;
};

// One period of one folder: the session opened and warmed up when it is not,
// then one timed cycle. A lost folder or lock closes the session; a test
// file's failure (a full disk, a read-only file system) leaves it open, and
// the next period writes the next file.
std::optional<RunError> ProbeOnce(ProbedFolder& folder, const std::string& sizeText, double stallFloor) {
    if (!folder.session.Opened()) {
        if (std::optional<RunError> openError = folder.session.Open({sizeText, "--size", stallFloor}))
            return openError;
        folder.session.WarmUp();
    }
    OneFileObserver observer(folder);
    std::optional<RunError> failure = folder.session.RunCycles(observer);
    if (failure && (failure->kind == RunErrorKind::Folder || failure->kind == RunErrorKind::Lock))
        (void)folder.session.Finish(failure);
    return failure;
}

// Lets events run until `until` or a signal, whichever comes first.
void WaitUntil(Clock::time_point until, const SignalRoute& route) {
    QCoreApplication::processEvents();
    if (route.Received()) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (wait.count() <= 0) return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&route, &SignalRoute::Arrived, &loop, &QEventLoop::quit);
    timer.start(wait);
    loop.exec();
}

}  // namespace

int RunProbe(const Options& options, std::FILE* out, std::FILE* err) {
    SignalRoute route;
    const std::string sizeText = options.sizeText.empty() ? kProbeSizeText : options.sizeText;
    // Refused once here, so that a bad size ends the probe before it serves.
    auto planned = PlanFiles(sizeText);
    if (auto* refusal = std::get_if<SettingRefusal>(&planned)) {
        Say(err, refusal->Message("--size"));
        return kExitBadUsage;
    }
    const FilePlan& plan = std::get<FilePlan>(planned);
    // TLS and passwords (--web-config): a bad file ends the probe before it serves.
    std::shared_ptr<WebAccess> access;
    if (!options.webConfig.empty()) {
        auto read = ReadWebConfig(options.webConfig);
        if (auto* problem = std::get_if<std::string>(&read)) {
            Say(err, *problem);
            return kExitBadUsage;
        }
        access = std::get<std::shared_ptr<WebAccess>>(std::move(read));
    }
    std::vector<std::filesystem::path> folders = options.folders;
    if (folders.empty()) folders.push_back(HomeTestFolder());
    auto metrics = std::make_shared<ProbeMetrics>(ZARVEL_VERSION);
    // The last stalls for /stalls, with --serve-stalls alone: they name other users' processes.
    std::shared_ptr<StallFeed> stalls = options.serveStalls ? std::make_shared<StallFeed>() : nullptr;
    std::list<ProbedFolder> probed;  // a list: the sessions publish into their metrics by address
    for (const std::filesystem::path& path : folders) {
        FolderMetrics& folderMetrics = metrics->AddFolder(LabelsOf(path, FindFileSystem(path)));
        ProbedFolder& folder = probed.emplace_back(path, folderMetrics, stalls.get());
        folder.session.SetSync(options.sync);
    }

    auto listening = MetricsServer::Listen(options.serveAddress, options.servePort, metrics, access, stalls);
    if (auto* problem = std::get_if<std::string>(&listening)) {
        Say(err, "Cannot serve on " + HostAndPort(options.serveAddress, options.servePort) + ": " + *problem);
        return kExitBadUsage;
    }
    std::unique_ptr<MetricsServer> server = std::move(std::get<std::unique_ptr<MetricsServer>>(listening));
    const std::string where = (probed.size() == 1 ? "in " : "in each of ") +
                              Counted(static_cast<long long>(probed.size()), "folder", "folders");
    Say(err, "serving " + std::string(access && access->Tls() ? "https" : "http") + "://" +
                 HostAndPort(options.serveAddress, server->Port()) + "/metrics" +
                 (stalls ? " and /stalls" : "") + "; a test file of " +
                 PlainText(plan.sizeKilobytes, StyleOfLocale().Number()) + " KiB " + where + " every " +
                 PlainText(options.everySeconds, StyleOfLocale().Number()) + " s");

    const auto every =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.everySeconds));
    const Clock::time_point started = Clock::now();
    {
        // The folders spread over the period, so that the probe's load is even.
        long long i = 0;
        for (ProbedFolder& folder : probed) {
            folder.due = started + every * i / static_cast<long long>(probed.size());
            ++i;
        }
    }
    while (!route.Received()) {
        ProbedFolder* next = &probed.front();
        for (ProbedFolder& folder : probed) {
            if (folder.due < next->due) next = &folder;
        }
        WaitUntil(next->due, route);
        if (route.Received()) break;
        if (std::optional<RunError> failure = ProbeOnce(*next, sizeText, options.stallFloor)) {
            next->metrics.CountError(ProbeErrorKindOf(*failure));
            if (next->problem != failure->message) {
                Say(err, failure->message +
                             " The other folders are still probed; this one is tried again every " +
                             PlainText(options.everySeconds, StyleOfLocale().Number()) + " s.");
            }
            next->problem = failure->message;
        } else if (next->problem) {
            Say(err, "The folder " + next->session.Folder().string() + " takes test files again.");
            next->problem.reset();
        }
        next->due += every;
        // A probe that fell behind (a stall longer than the period) starts
        // afresh from now rather than making up for the files it missed.
        if (const Clock::time_point now = Clock::now(); next->due < now) next->due = now;
    }
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();

    const TerminalStyle style = StyleOfLocale();
    for (ProbedFolder& folder : probed) {
        RunSession& session = folder.session;
        if (session.Opened()) (void)session.Finish(std::nullopt);
        const CleanUpReport cleanUp = session.CleanUp();
        if (const std::string left = CleanUpMessage(cleanUp); !left.empty()) Say(err, left);
        // The figures since the folder's session was last opened.
        const RunTally& tally = session.Tally();
        RunFacts facts;
        facts.sizeKilobytes = plan.sizeKilobytes;
        facts.folder = session.Folder();
        facts.fileSystem = session.FileSystem();
        facts.sync = options.sync;
        facts.unbuffered = options.unbuffered;
        facts.wallSeconds = tally.Histogram().Count() > 0 ? wallSeconds : 0.0;
        facts.outcome.ended = EndReason::Signal;
        facts.cleanUp = cleanUp;
        const RunReport summary = ReportOf(tally, std::move(facts), options.json);
        const std::string text = options.json ? SummaryJson(summary) : SummaryText(summary, style) + "\n";
        std::fputs(text.c_str(), out);
    }
    std::fflush(out);
    server.reset();
    if (int signal = route.Received(); signal == SIGTERM || signal == SIGHUP)
        SignalRoute::EndAsSignal(signal);
    return kExitDone;
}

}  // namespace zarvel
