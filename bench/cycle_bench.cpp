// Whole cycles of a real run in the window, offscreen, at width 300: samples
// per second, and the share of each cycle spent outside the timed interval
// (pumps, the chart, the deletion).
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <stdlib.h>
#include <chrono>
#include <cstdio>

#include "app/main_window.h"
#include "median.h"

namespace {

struct CycleFigures {
    double samplesPerSecond;
    double outsideShare;
};

CycleFigures MeasureRun(const std::filesystem::path& directory, const char* size, long long cycles) {
    using namespace zarvel;
    MainWindow window(directory);
    window.findChild<QLineEdit*>("Size")->setText(size);
    window.show();
    QCoreApplication::processEvents();

    // From the end of cycle 1 to the end of cycle cycles + 1: the samples of
    // cycles 2..cycles + 1 are the last rows of the chart.
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point last;
    window.SetPump([&](PumpPoint at) {
        QCoreApplication::processEvents();
        if (at.pump != 4) return;
        if (at.cycle == 1) first = std::chrono::steady_clock::now();
        if (at.cycle == cycles + 1) {
            last = std::chrono::steady_clock::now();
            window.StopAndStore();
        }
    });
    window.findChild<QPushButton*>("Command1")->click();

    double timed = 0;
    const ChartRows& rows = window.Rows();
    for (int row = rows.RowCount() - static_cast<int>(cycles) + 1; row <= rows.RowCount(); ++row) {
        timed += rows.ValueAt(row);
    }
    double wall = std::chrono::duration<double>(last - first).count();
    return {static_cast<double>(cycles) / wall, 1.0 - timed / wall};
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string pattern = (std::filesystem::path(argc > 1 ? argv[1] : ".") / "zarvel-cycles-XXXXXX").string();
    const std::filesystem::path directory = ::mkdtemp(pattern.data());

    std::printf("cycle: a real run at width 300, 300 cycles, offscreen, median of 5 runs\n");
    std::printf("%8s %14s %22s\n", "size", "samples/s", "outside timed share");
    for (const char* size : {"0", "2000"}) {
        std::vector<double> rates;
        std::vector<double> shares;
        for (int run = 0; run < 5; ++run) {
            CycleFigures figures = MeasureRun(directory, size, 300);
            rates.push_back(figures.samplesPerSecond);
            shares.push_back(figures.outsideShare);
        }
        std::printf("%8s %14.1f %21.1f%%\n", size, zarvel::Median(rates), 100.0 * zarvel::Median(shares));
    }
    std::filesystem::remove_all(directory);
    return 0;
}
