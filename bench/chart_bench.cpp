// The chart's cost per sample: shifting it in and drawing the chart before the
// next cycle, at the window's size, offscreen; the same with the cursor's
// readout showing, and a move of the cursor by itself. Then a frame of the
// chart with the run's strip drawn from a summary of 10^6 samples and more,
// against the same frame with an empty strip.
#include <QApplication>

#include <cstdio>
#include <random>

#include "chart/run_summary.h"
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

    // A sample every 17 us, as at size 0, stalls now and then. A fresh frame
    // reads the strip's columns from the summary; in a run the strip reads
    // them again only while that costs at most a twentieth of the time.
    std::printf("\nstrip: a frame (a sample in, Refresh) at 633 x 329 px, 300 rows\n");
    std::printf("%10s %12s %12s %12s %12s %12s %10s\n", "samples", "fresh ms", "fresh p95", "no strip ms",
                "run ms", "run p95", "add ns");
    for (long long samples : {1'000'000LL, 3'000'000LL}) {
        ChartControl chart;
        chart.resize(633, 329);
        chart.show();
        SetRowCount(chart.Rows(), *RowCount::ForWidth(300));
        LayOutRows(chart.Rows(), 300);
        RunSummary summary;
        std::bernoulli_distribution stall(1e-4);
        const auto start = std::chrono::system_clock::now();
        long long number = 0;
        auto next = [&] {
            ++number;
            const float seconds = stall(random) ? 0.05f : times(random);
            return JudgedSample{{seconds, SampleStamp{.when = start + std::chrono::microseconds(17 * number),
                                                      .run = 1,
                                                      .number = number}},
                                0.003};
        };
        std::vector<JudgedSample> filling;
        filling.reserve(static_cast<std::size_t>(samples));
        for (long long i = 0; i < samples; ++i) filling.push_back(next());
        const double addMs = Milliseconds([&] {
            for (const JudgedSample& judged : filling) summary.Add(judged);
        });
        for (const JudgedSample& judged : filling) PushSample(chart.Rows(), judged);
        filling = {};
        auto frames = [&](int count, bool fresh) {
            std::vector<double> each;
            for (int i = 0; i < count; ++i) {
                const JudgedSample judged = next();
                each.push_back(Milliseconds([&] {
                    summary.Add(judged);
                    PushSample(chart.Rows(), judged);
                    if (fresh) chart.Strip().MarkStale();
                    chart.Refresh();
                }));
            }
            return each;
        };
        chart.SetSummary(&summary);
        chart.Refresh();
        const std::vector<double> fresh = frames(50, true);
        const std::vector<double> run = frames(400, false);
        chart.SetSummary(nullptr);
        chart.Refresh();
        const std::vector<double> without = frames(400, false);
        std::printf("%10lld %12.3f %12.3f %12.3f %12.3f %12.3f %10.1f\n", samples, Median(fresh),
                    Percentile(fresh, 0.95), Median(without), Median(run), Percentile(run, 0.95),
                    addMs * 1e6 / static_cast<double>(samples));
    }
    return 0;
}
