#include <QApplication>
#include <QMessageBox>

#include <unistd.h>
#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "app/display_names.h"
#include "app/fleet_query.h"
#include "app/log_summary.h"
#include "app/main_window.h"
#include "app/probe_run.h"
#include "app/qt_runtime_folder.h"
#include "app/session_settings.h"
#include "app/signal_route.h"
#include "app/terminal_run.h"
#include "base/verify.h"
#include "report/sample_log.h"

namespace {

// The platforms Qt is to try for a message box, ending in one that needs no
// screen, so that a display that is named but cannot be reached does not
// abort the program; empty when no display is named at all (a login over
// SSH without X) or the platform named has no screen.
QByteArray PlatformsForAMessageBox() {
    const zarvel::DisplayNames names = zarvel::DisplayNames::FromEnvironment();
    if (names.Missing()) return {};
    return QByteArray::fromStdString(names.TrialPlatforms());
}

// Said on standard error and, when no terminal shows that (started from the
// desktop), in a message box as well where there is a screen to show it on;
// the status says the command line was wrong. Called before any application
// exists: without a display the message goes to standard error alone, and
// so it does without `argv`, for a run in the terminal.
int Fail(std::string text, int argc = 0, char* argv[] = nullptr) {
    constexpr std::string_view prefix = "zarvel: ";
    if (!text.starts_with(prefix)) text.insert(0, prefix);
    if (!text.ends_with('\n')) text += '\n';
    std::fputs(text.c_str(), stderr);
    if (!argv || ::isatty(STDERR_FILENO)) return 2;
    const QByteArray platforms = PlatformsForAMessageBox();
    if (platforms.isEmpty()) return 2;
    qputenv("QT_QPA_PLATFORM", platforms);
    static zarvel::QtRuntimeFolder runtime;
    QApplication app(argc, argv);
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QString message = QString::fromStdString(text.substr(prefix.size())).section('\n', 0, 0);
        QMessageBox::critical(nullptr, QStringLiteral("Zarvel"), message);
    }
    return 2;
}

// Qt's messages while the application tries the platforms: held, and said
// only when a display was reached (Qt's complaint about one it could not
// reach is replaced by ours). A fatal one is said at once.
std::string heldMessages;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string line = qFormatLogMessage(type, context, message).toStdString() + "\n";
    if (type == QtFatalMsg) {
        std::fputs(heldMessages.c_str(), stderr);
        std::fputs(line.c_str(), stderr);
        return;
    }
    heldMessages += line;
}

// Puts QT_QPA_PLATFORM back as the user had it.
void RestorePlatform(const std::string& platforms) {
    if (platforms.empty()) {
        qunsetenv("QT_QPA_PLATFORM");
    } else {
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platforms));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // As the application would set it: the system's part of a message, said
    // before the application exists, comes in the user's language too.
    std::setlocale(LC_ALL, "");

    // A file-size limit makes a write fail with EFBIG, and a log's pipe whose
    // reader has gone with EPIPE, each reported like any other write error,
    // instead of killing the program mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    // The whole command line is read, and the log opened, before the
    // application connects to a display: every mistake is said without one,
    // and --help and --version work without one.
    const std::vector<std::string> arguments(argv, argv + argc);
    zarvel::CommandLine commandLine = zarvel::ParseCommandLine(arguments);
    if (commandLine.action == zarvel::CommandLine::Action::Print) {
        std::fputs(commandLine.text.c_str(), stdout);
        return 0;
    }
    if (commandLine.action == zarvel::CommandLine::Action::Fail) {
        // A run meant for a terminal says its mistakes there alone.
        const bool terminal =
            std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
                return argument == "--no-window" || argument == "--serve" || argument.starts_with("--serve=");
            });
        if (terminal) return Fail(commandLine.text);
        return Fail(commandLine.text, argc, argv);
    }
    const zarvel::Options& options = commandLine.options;

    if (!options.fleet.empty()) {
        // The fleet a Prometheus scrapes, ranked; nothing is run and no display is opened.
        auto fleet = zarvel::AskFleet(options.fleet, options.since);
        if (auto* failure = std::get_if<std::string>(&fleet)) {
            std::fprintf(stderr, "zarvel: %s\n", failure->c_str());
            return 1;
        }
        const auto* probes = std::get_if<std::vector<zarvel::FleetProbe>>(&fleet);
        VERIFY(probes != nullptr);
        const std::string text = options.json ? zarvel::FleetJson(*probes, options.since)
                                              : zarvel::FleetText(*probes, options.since);
        std::fputs(text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    zarvel::SampleLog log;
    if (!options.logPath.empty()) {
        if (std::optional<std::string> logError = log.Open(options.logPath)) {
            return options.noWindow ? Fail(*logError) : Fail(*logError, argc, argv);
        }
    }

    if (options.serve) {
        // No display is opened, nor asked for.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Zarvel"));
        QCoreApplication::setApplicationVersion(QStringLiteral(ZARVEL_VERSION));
        return zarvel::RunProbe(options, stdout, stderr);
    }

    if (options.noWindow) {
        // No display is opened, nor asked for.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Zarvel"));
        QCoreApplication::setApplicationVersion(QStringLiteral(ZARVEL_VERSION));
        if (!options.open.empty()) return zarvel::SummariseLogs(options, stdout, stderr);
        return zarvel::RunInTerminal(options, log.IsOpen() ? &log : nullptr, stdout, stderr);
    }

    // The window needs a display. Without one, or with one that cannot be
    // reached, that is said with status 2 before anything is made, instead
    // of Qt's abort.
    const zarvel::DisplayNames displayNames = zarvel::DisplayNames::FromEnvironment();
    if (std::optional<std::string> missing = displayNames.Missing()) return Fail(*missing);
    const std::string trial = displayNames.TrialPlatforms();
    if (!trial.empty()) {
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(trial));
        qInstallMessageHandler(HoldMessage);
    }
    // Static, as the settings below.
    static zarvel::QtRuntimeFolder runtime;
    QApplication app(argc, argv);
    if (!trial.empty()) {
        qInstallMessageHandler(nullptr);
        RestorePlatform(displayNames.platforms);
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            return Fail(displayNames.Unreachable());
        }
        std::fputs(heldMessages.c_str(), stderr);
    }
    QApplication::setApplicationName(QStringLiteral("Zarvel"));
    QApplication::setApplicationVersion(QStringLiteral(ZARVEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("zarvel"));

    // A signal from here on closes the window and ends the program by it,
    // after the settings' folder is removed.
    zarvel::SignalRoute signalRoute;
    // Made once a display is there, so that a start without one leaves no
    // folder; static, so that it goes also when Qt itself ends the program
    // with exit(), as it does when the connection to the display breaks.
    static zarvel::SessionSettings settings;
    zarvel::MainWindow window(options.folder.empty() ? zarvel::HomeTestFolder() : options.folder);
    window.CurrentRun().SetSync(options.sync);
    window.CurrentRun().SetUnbuffered(options.unbuffered);
    window.SetFirstSettings(options.sizeText, options.widthText, !options.keep);
    window.CurrentRun().SetStallFloor(options.stallFloor);
    if (log.IsOpen()) window.SetLog(&log);
    if (options.kernelStacks) window.SetKernelStacks(true);
    QObject::connect(&signalRoute, &zarvel::SignalRoute::Arrived, &window, [&window] {
        // As from the close box: a menu or a dialog in the way is closed
        // first, so that the run's pump it holds returns.
        for (int i = 0; i < 8; ++i) {
            QWidget* inTheWay = QApplication::activePopupWidget();
            if (!inTheWay) inTheWay = QApplication::activeModalWidget();
            if (!inTheWay) break;
            inTheWay->close();
        }
        window.close();
    });
    window.show();
    // Logs named with --open go to the review, read while the window is up.
    for (const std::filesystem::path& named : options.open) window.OpenLog(named);
    int status = app.exec();
    // The close has cleaned up and flushed the log and said what failed;
    // closing the log's file is the last thing that can fail.
    if (window.CloseFailed()) status = 1;
    if (std::optional<std::string> logError = log.Close()) {
        std::fprintf(stderr, "zarvel: %s\n", logError->c_str());
        status = 1;
    }
    // End as the signal would.
    if (int signal = signalRoute.Received()) {
        settings.Remove();
        runtime.Remove();
        zarvel::SignalRoute::EndAsSignal(signal);
    }
    return status;
}
