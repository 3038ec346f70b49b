#include "app/probe_run.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <prometheus/exposer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <list>
#include <memory>
#include <optional>
#include <variant>

#include "app/exit_status.h"
#include "app/probe_keeper.h"
#include "app/probe_metrics.h"
#include "app/signal_route.h"
#include "app/terminal_run.h"
#include "app/web_config.h"
#include "base/clock.h"
#include "base/decimal_text.h"
#include "base/system_error_text.h"
#include "engine/file_system.h"
#include "engine/run_errors.h"
#include "engine/run_plan.h"
#include "engine/run_session.h"
#include "engine/sample_histogram.h"
#include "report/run_report.h"
#include "report/terminal_report.h"

namespace zarvel {
namespace {

void Say(std::FILE* err, const std::string& message) {
    std::fputs(("zarvel: " + message + "\n").c_str(), err);
    std::fflush(err);
}

std::string HostAndPort(const std::string& address, int port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + DecimalText(static_cast<long long>(port));
}

// Binds a socket of our own to the address and port and lets it go, so that
// a port in use or an address that is not this machine's is said as the
// system says it; empty when the bind worked.
std::optional<std::string> CannotListen(const std::string& address, int port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET6, address.c_str(), &ipv6->sin6_addr) != 1)
            return "it is not an IPv6 address.";
        length = sizeof(sockaddr_in6);
    } else {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, address.c_str(), &ipv4->sin_addr) != 1) return "it is not an IPv4 address.";
        length = sizeof(sockaddr_in);
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "no socket: " + SystemErrorText(errno) + ".";
    const int yes = 1;
    // As the server sets it, so that a port left in TIME_WAIT is not taken for one in use.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        const int code = errno;
        ::close(fd);
        return "no socket: " + SystemErrorText(code) + ".";
    }
    std::optional<std::string> problem;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        const int code = errno;
        if (code == EADDRINUSE) {
            problem = "the port is in use (" + SystemErrorText(code) + ").";
        } else if (code == EADDRNOTAVAIL) {
            problem = "the address is not one of this machine's (" + SystemErrorText(code) + ").";
        } else if (code == EACCES) {
            problem = "a port below 1024 takes privileges (" + SystemErrorText(code) + ").";
        } else {
            problem = SystemErrorText(code) + ".";
        }
    }
    ::close(fd);
    return problem;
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
    ProbedFolder(const std::filesystem::path& path, FolderMetrics& folderMetrics)
        : session(path), metrics(folderMetrics), keeper(folderMetrics) {
        session.PublishIn(&metrics.InProgress());
    }

    RunSession session;
    FolderMetrics& metrics;
    ProbeKeeper keeper;
    SampleHistogram deletes;             // the deletes' times, for their median
    std::optional<std::string> problem;  // what failed last, while it fails
    Clock::time_point due;
};

// The observer of one period's cycle in a folder: deletes its file, times the
// delete between pumps 3 and 4, and stops the cycles after the first.
class OneFileObserver : public RunObserver {
public:
    explicit OneFileObserver(ProbedFolder& folder) : folder_(folder) {}

    bool DeleteTicked() const override { return true; }

    void PumpEvents(PumpPoint at) override {
        if (at.pump == 3) deleteStart_ = Clock::now();
        if (at.pump != 4) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - deleteStart_).count();
        folder_.deletes.Add(static_cast<Sample>(seconds));
        if (IsStall(static_cast<Sample>(seconds), folder_.deletes.Percentile(50)))
            folder_.metrics.CountSlowDelete();
        folder_.session.Stop();
    }

    std::optional<RunError> Show(const JudgedSample& judged) override {
        folder_.keeper.Take(judged);
        return std::nullopt;
    }

private:
    ProbedFolder& folder_;
    Clock::time_point deleteStart_;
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
    const std::string where = HostAndPort(options.serveAddress, options.servePort);
    // TLS and passwords (--web-config): a bad file ends the probe before it serves.
    std::optional<WebConfig> webConfig;
    if (!options.webConfig.empty()) {
        auto read = ReadWebConfig(options.webConfig);
        if (auto* problem = std::get_if<std::string>(&read)) {
            Say(err, *problem);
            return kExitBadUsage;
        }
        webConfig = std::get<WebConfig>(std::move(read));
    }
    if (std::optional<std::string> problem = CannotListen(options.serveAddress, options.servePort)) {
        Say(err, "Cannot serve on " + where + ": " + *problem);
        return kExitBadUsage;
    }

    std::vector<std::filesystem::path> folders = options.folders;
    if (folders.empty()) folders.push_back(HomeTestFolder());
    auto metrics = std::make_shared<ProbeMetrics>(ZARVEL_VERSION);
    std::list<ProbedFolder> probed;  // a list: the sessions publish into their metrics by address
    for (const std::filesystem::path& path : folders) {
        FolderMetrics& folderMetrics = metrics->AddFolder(LabelsOf(path, FindFileSystem(path)));
        ProbedFolder& folder = probed.emplace_back(path, folderMetrics);
        folder.session.SetSync(options.sync);
    }

    std::unique_ptr<prometheus::Exposer> exposer;
    auto refusals = std::make_shared<ScrapeRefusals>();
    try {
        if (webConfig) {
            const WebServing web = ServeWith(*webConfig, where, refusals);
            exposer = std::make_unique<prometheus::Exposer>(web.options, web.callbacks.get());
        } else {
            exposer = std::make_unique<prometheus::Exposer>(where, 2);
        }
    } catch (const std::exception& failure) {
        ReleaseWebServing();
        Say(err, "Cannot serve on " + where + ": " + failure.what());
        return kExitBadUsage;
    }
    exposer->RegisterCollectable(metrics);
    if (webConfig) exposer->RegisterCollectable(refusals);
    const std::vector<int> ports = exposer->GetListeningPorts();
    const int port = ports.empty() ? options.servePort : ports.front();
    Say(err, "serving " + std::string(webConfig && webConfig->Tls() ? "https" : "http") + "://" +
                 HostAndPort(options.serveAddress, port) + "/metrics; a test file of " +
                 PlainValueText(plan.sizeKilobytes) + " kB in each of " +
                 DecimalText(static_cast<long long>(probed.size())) + " folders every " +
                 PlainValueText(options.everySeconds) + " s");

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
                             PlainValueText(options.everySeconds) + " s.");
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
        const RunReport summary = ReportOf(tally, std::move(facts));
        const std::string text = options.json ? SummaryJson(summary) : SummaryText(summary, style) + "\n";
        std::fputs(text.c_str(), out);
    }
    std::fflush(out);
    exposer.reset();
    ReleaseWebServing();
    if (int signal = route.Received(); signal == SIGTERM || signal == SIGHUP)
        SignalRoute::EndAsSignal(signal);
    return kExitDone;
}

}  // namespace zarvel
