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

#include "app/probe_keeper.h"
#include "app/probe_metrics.h"
#include "app/signal_route.h"
#include "app/terminal_run.h"
#include "base/clock.h"
#include "base/decimal_text.h"
#include "base/system_error_text.h"
#include "engine/cycle_loop.h"
#include "engine/file_system.h"
#include "engine/folder_lock.h"
#include "engine/run_plan.h"
#include "engine/run_tally.h"
#include "engine/sample_histogram.h"
#include "engine/test_folders.h"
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

// One probed folder: its own test folders, lock, tally and metrics.
struct ProbedFolder {
    ProbedFolder(const std::filesystem::path& path, FolderMetrics& folderMetrics, FileSystemLookup found)
        : folders(path), metrics(folderMetrics), lookup(std::move(found)) {}

    TestFolders folders;
    FolderLock lock{folders.Locking()};
    const TestFolder* open = nullptr;  // while held; reopened after the folder went
    bool warm = false;                 // warmed up since it was last opened and locked
    RunTally tally;
    SampleHistogram deletes;  // the deletes' times, for their median
    FolderMetrics& metrics;
    FileSystemLookup lookup;
    std::optional<std::string> problem;  // what failed last, while it fails
    Clock::time_point due;
};

// A probe's failure in one folder: what kind, and the message.
struct ProbeFailure {
    ProbeErrorKind kind = ProbeErrorKind::File;
    std::string message;
};

// The host of one cycle: deletes its file, times the delete between pumps 3
// and 4, and stops the cycles after the first.
class OneFileHost : public CycleHost {
public:
    OneFileHost(CycleLoop& cycles, ProbedFolder& folder) : cycles_(cycles), folder_(folder) {}

    bool DeleteTicked() const override { return true; }

    void PumpEvents(PumpPoint at) override {
        if (at.pump == 3) deleteStart_ = Clock::now();
        if (at.pump != 4) return;
        const double seconds = std::chrono::duration<double>(Clock::now() - deleteStart_).count();
        folder_.deletes.Add(static_cast<Sample>(seconds));
        if (IsStall(static_cast<Sample>(seconds), folder_.deletes.Percentile(50)))
            folder_.metrics.CountSlowDelete();
        cycles_.Stop();
    }

private:
    CycleLoop& cycles_;
    ProbedFolder& folder_;
    Clock::time_point deleteStart_;
};

ProbeErrorKind KindOf(const ProbedFolder& folder, const CycleLoop& cycles) {
    if (folder.open && folder.open->Check()) return ProbeErrorKind::Folder;
    const std::optional<FileError>& failed = cycles.FailedFile();
    if (!failed) return ProbeErrorKind::Lock;  // the cycles' only other failure
    switch (failed->code) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ProbeErrorKind::Full;
        case EROFS:
            return ProbeErrorKind::ReadOnly;
        default:
            return ProbeErrorKind::File;
    }
}

// The engine's part of one probe of one folder: the folder opened and locked
// when it is not, warmed up once, then one timed cycle through the tally and
// the metrics. The folder is let go after it went away, and taken afresh at
// the next probe.
std::optional<ProbeFailure> ProbeOnce(ProbedFolder& folder, CycleLoop& cycles, const FilePlan& plan,
                                      bool sync, std::uint32_t index) {
    if (!folder.open) {
        if (std::optional<FileError> folderError = folder.folders.OpenCurrent(folder.open)) {
            folder.open = nullptr;
            return ProbeFailure{ProbeErrorKind::Folder, FolderErrorMessage(*folderError)};
        }
    }
    if (!folder.lock.Held()) {
        folder.warm = false;
        if (std::optional<LockError> lockError = folder.lock.Take(*folder.open)) {
            const ProbeErrorKind kind =
                lockError->aboutFolder ? ProbeErrorKind::Folder : ProbeErrorKind::Lock;
            if (kind == ProbeErrorKind::Folder) folder.open = nullptr;
            return ProbeFailure{kind, lockError->Message()};
        }
    }
    if (!folder.warm) {
        cycles.Prepare(*folder.open, plan.writeCount);
        folder.warm = true;
    }

    ProbeKeeper keeper(folder.tally, folder.metrics);
    SampleConsumer* const keepers[] = {&folder.tally, &keeper};
    OneFileHost host(cycles, folder);
    const CycleSettings settings{plan.writeCount, plan.sizeKilobytes, sync, 1, index};
    cycles.PublishIn(&folder.metrics.InProgress());
    std::optional<std::string> failure =
        cycles.Go(*folder.open, &folder.lock, settings, host, {keepers, nullptr});
    cycles.PublishIn(nullptr);
    if (!failure) return std::nullopt;
    const ProbeErrorKind kind = KindOf(folder, cycles);
    if (kind == ProbeErrorKind::Folder || kind == ProbeErrorKind::Lock) {
        folder.lock.Release(true);
        if (kind == ProbeErrorKind::Folder) folder.open = nullptr;
    }
    return ProbeFailure{kind, *failure};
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

int RunProbe(const ProbeOptions& options, std::FILE* out, std::FILE* err) {
    SignalRoute route;
    auto planned = PlanFiles(options.sizeText);
    if (auto* refusal = std::get_if<SettingRefusal>(&planned)) {
        Say(err, refusal->Message("--size"));
        return kProbeCannotServe;
    }
    const FilePlan& plan = std::get<FilePlan>(planned);
    const std::string where = HostAndPort(options.address, options.port);
    if (std::optional<std::string> problem = CannotListen(options.address, options.port)) {
        Say(err, "Cannot serve on " + where + ": " + *problem);
        return kProbeCannotServe;
    }

    auto metrics = std::make_shared<ProbeMetrics>(ZARVEL_VERSION);
    std::list<ProbedFolder> probed;  // a list: the hosts keep references
    for (const std::filesystem::path& path : options.folders) {
        FileSystemLookup lookup = FindFileSystem(path);
        FolderMetrics& folderMetrics = metrics->AddFolder(LabelsOf(path, lookup));
        probed.emplace_back(path, folderMetrics, std::move(lookup));
    }

    std::unique_ptr<prometheus::Exposer> exposer;
    try {
        exposer = std::make_unique<prometheus::Exposer>(where, 2);
    } catch (const std::exception& failure) {
        Say(err, "Cannot serve on " + where + ": " + failure.what());
        return kProbeCannotServe;
    }
    exposer->RegisterCollectable(metrics);
    const std::vector<int> ports = exposer->GetListeningPorts();
    const int port = ports.empty() ? options.port : ports.front();
    Say(err, "serving http://" + HostAndPort(options.address, port) + "/metrics; a test file of " +
                 PlainValueText(plan.sizeKilobytes) + " kB in each of " +
                 DecimalText(static_cast<long long>(probed.size())) + " folders every " +
                 PlainValueText(options.everySeconds) + " s");

    CycleLoop cycles;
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
        std::uint32_t nextIndex = 0, index = 0;
        for (ProbedFolder& folder : probed) {
            if (folder.due < next->due) {
                next = &folder;
                nextIndex = index;
            }
            ++index;
        }
        WaitUntil(next->due, route);
        if (route.Received()) break;
        std::optional<ProbeFailure> failure = ProbeOnce(*next, cycles, plan, options.sync, nextIndex);
        if (failure) {
            next->metrics.CountError(failure->kind);
            if (next->problem != failure->message) {
                Say(err, failure->message +
                             " The other folders are still probed; this one is tried again every " +
                             PlainValueText(options.everySeconds) + " s.");
            }
            next->problem = failure->message;
        } else if (next->problem) {
            Say(err, "The folder " + next->folders.Current().string() + " takes test files again.");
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
        folder.lock.Release(true);
        folder.folders.CleanUp();
        RunSummary summary;
        summary.figures = FiguresOf(folder.tally.Histogram());
        summary.wallSeconds = folder.tally.Histogram().Count() > 0 ? wallSeconds : 0.0;
        summary.stalls = folder.tally.Stalls().Stalls();
        summary.stallsByCause = folder.tally.Stalls().ByCause();
        summary.split = folder.tally.Split();
        summary.largest = folder.tally.Stalls().Largest();
        summary.sizeKilobytes = plan.sizeKilobytes;
        summary.folder = folder.folders.Current();
        summary.fileSystem = folder.lookup.fileSystem;
        summary.fileSystemError = folder.lookup.error;
        summary.sync = options.sync;
        summary.ended = "signal";
        const std::string text = options.json ? SummaryJson(summary) : SummaryText(summary, style) + "\n";
        std::fputs(text.c_str(), out);
    }
    std::fflush(out);
    exposer.reset();
    if (int signal = route.Received(); signal == SIGTERM || signal == SIGHUP)
        SignalRoute::EndAsSignal(signal);
    return 0;
}

}  // namespace zarvel
