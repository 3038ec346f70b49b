// The chart's cost per sample: shifting it in and drawing the chart before the
// next cycle, at the window's size, offscreen; the same with the cursor's
// readout showing, and a move of the cursor by itself.
#include <QApplication>

#include <cstdio>
#include <random>

#include "chart/sample_chart.h"
#include "median.h"
#include "widgets/chart_control.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using namespace zarvel;

    std::mt19937 random(1);
    std::exponential_distribution<float> times(300.0f);
    std::printf("chart: PushSample + Refresh at 633 x 329 px\n");
    std::printf("%8s %12s %12s %12s %14s %12s\n", "width", "median ms", "p95 ms", "push us", "cursor on ms",
                "move us");
    for (int width : {300, 3000, 32766}) {
        ChartControl chart;
        chart.resize(633, 329);
        chart.show();
        SetRowCount(chart.Rows(), *RowCount::ForWidth(width));
        LayOutRows(chart.Rows(), width);
        for (int i = 0; i <= width; ++i) PushSample(chart.Rows(), times(random));
        chart.Refresh();
        QCoreApplication::processEvents();

        std::vector<double> perSample;
        std::vector<double> pushOnly;
        for (int i = 0; i < 400; ++i) {
            Sample sample = times(random);
            double push = 0;
            perSample.push_back(Milliseconds([&] {
                push = Milliseconds([&] { PushSample(chart.Rows(), sample); });
                chart.Refresh();
            }));
            pushOnly.push_back(push * 1000.0);
        }
        // The cursor at the newest row, as a user watching the newest sample
        // leaves it: each drawing makes the readout's text once.
        chart.ShowCursorAt(width + 1);
        std::vector<double> withCursor;
        for (int i = 0; i < 400; ++i) {
            Sample sample = times(random);
            withCursor.push_back(Milliseconds([&] {
                PushSample(chart.Rows(), sample);
                chart.Refresh();
            }));
        }
        std::vector<double> moves;
        for (int i = 0; i < 400; ++i) {
            moves.push_back(1000.0 * Milliseconds([&] { chart.ShowCursorAt(width + 1 - i % 2); }));
        }
        chart.HideCursor();
        std::printf("%8d %12.3f %12.3f %12.3f %14.3f %12.3f\n", width, Median(perSample),
                    Percentile(perSample, 0.95), Median(pushOnly), Median(withCursor), Median(moves));
    }
    return 0;
}
