// What an open Stalls… or Distribution… window costs the run: its refresh,
// at most once a frame at a pump, after a long run, offscreen; and the core's
// part of it, the bars and the largest samples.
#include <QApplication>

#include <cmath>
#include <cstdio>
#include <random>

#include "median.h"
#include "widgets/distribution_dialog.h"
#include "widgets/stalls_dialog.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using namespace zarvel;

    const int samples = 1'000'000;
    const int rounds = 200;
    std::mt19937_64 random(1);
    std::lognormal_distribution<float> times(std::log(3e-4f), 0.4f);
    std::bernoulli_distribution spike(0.002);
    RunTally tally;
    long long number = 0;
    auto take = [&] {
        StampedSample sample{times(random) * (spike(random) ? 40.0f : 1.0f), {}};
        sample.stamp.number = ++number;
        (void)tally.Take(sample);
    };
    for (int i = 0; i < samples; ++i) take();

    const ViewHooks hooks{
        [](const QString&, const std::filesystem::path&) { return std::filesystem::path(); },
        [](const std::string&) {}, [] { return std::filesystem::path("/tmp"); },
        [] { return QStringLiteral("2000 kB test files in /tmp"); }};
    DistributionDialog distribution(tally, hooks);
    StallsDialog stalls(tally, hooks);
    distribution.show();
    stalls.show();
    QCoreApplication::processEvents();

    std::vector<double> barsUs, largestUs, distributionMs, stallsMs;
    volatile long long sink = 0;
    for (int round = 0; round < rounds; ++round) {
        // A spike now and then, so that the list changes too.
        for (int i = 0; i < 50; ++i) take();
        barsUs.push_back(Milliseconds([&] { sink = sink + tally.Histogram().Bars(16).back().count; }) * 1e3);
        largestUs.push_back(
            Milliseconds([&] { sink = sink + tally.Stalls().Largest().front().sample.stamp.number; }) * 1e3);
        distributionMs.push_back(Milliseconds([&] { distribution.Refresh(); }));
        stallsMs.push_back(Milliseconds([&] {
            stalls.Refresh();
            QCoreApplication::processEvents();  // the list repaints
        }));
    }

    std::printf("views: after %d log-normal samples around 0.3 ms with spikes, %d refreshes\n", samples,
                rounds);
    std::printf("  Bars(16)                   median %8.1f us\n", Median(barsUs));
    std::printf("  Largest()                  median %8.1f us\n", Median(largestUs));
    std::printf("  Distribution… Refresh      median %8.3f ms, p95 %.3f ms\n", Median(distributionMs),
                Percentile(distributionMs, 0.95));
    std::printf("  Stalls… Refresh and paint  median %8.3f ms, p95 %.3f ms\n", Median(stallsMs),
                Percentile(stallsMs, 0.95));
    return 0;
}
