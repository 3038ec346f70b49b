#include <QApplication>
#include <QMessageBox>

#include <unistd.h>
#include <csignal>
#include <cstdio>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/signal_route.h"
#include "measure/sample_log.h"
#include "measure/test_files.h"

namespace {

// Said on standard error and, when no terminal shows that (started from the
// desktop), in a message box as well, where there is a screen to show it on;
// the status says the command line was wrong.
int Fail(std::string text) {
    constexpr std::string_view prefix = "zarvel: ";
    if (!text.starts_with(prefix)) text.insert(0, prefix);
    if (!text.ends_with('\n')) text += '\n';
    std::fputs(text.c_str(), stderr);
    const QString platform = QGuiApplication::platformName();
    if (!::isatty(STDERR_FILENO) && platform != QLatin1String("offscreen") &&
        platform != QLatin1String("minimal")) {
        QString message = QString::fromStdString(text.substr(prefix.size())).section('\n', 0, 0);
        QMessageBox::critical(nullptr, QStringLiteral("Zarvel"), message);
    }
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A file-size limit makes a write fail with EFBIG, reported like any other
    // write error, instead of killing the program mid-file.
    std::signal(SIGXFSZ, SIG_IGN);

    // Read before the application connects to a display, so that --help and
    // --version work without one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    zarvel::CommandLine commandLine = zarvel::ParseCommandLine(arguments);
    if (commandLine.action == zarvel::CommandLine::Action::Print) {
        std::fputs(commandLine.text.c_str(), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zarvel"));
    QApplication::setApplicationVersion(QStringLiteral(ZARVEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("zarvel"));
    if (commandLine.action == zarvel::CommandLine::Action::Fail) return Fail(commandLine.text);
    const zarvel::Options& options = commandLine.options;

    zarvel::SampleLog log;
    if (!options.logPath.empty()) {
        if (std::optional<std::string> logError = log.Open(options.logPath)) return Fail(*logError);
    }

    zarvel::SignalRoute signalRoute;
    zarvel::MainWindow window(options.folder.empty() ? zarvel::TestFileDirectory() : options.folder);
    window.CurrentRun().SetSync(options.sync);
    if (log.IsOpen()) window.CurrentRun().SetLog(&log);
    QObject::connect(&signalRoute, &zarvel::SignalRoute::Arrived, &window, [&window] {
        // As from the close box: a dialog in the way is closed first.
        for (int i = 0; i < 8 && QApplication::activeModalWidget(); ++i) {
            QApplication::activeModalWidget()->close();
        }
        window.close();
    });
    window.show();
    int status = app.exec();
    // The close has cleaned up and flushed the log; end as the signal would.
    if (int signal = signalRoute.Received()) zarvel::SignalRoute::EndAsSignal(signal);
    return status;
}
