// The run's figures for a long run: the cost of counting one sample (its
// buckets, min, max, sum, mean and deviation), the mean and deviation's
// update alone, and of
// reading count, min, median, p99 and max once per drawn frame, for a million
// samples, against sorting a copy; and of clearing the counters at Start.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/tally/run_tally.h"
#include "engine/tally/sample_histogram.h"
#include "engine/tally/sample_split.h"
#include "engine/tally/stall_watch.h"
#include "median.h"

int main() {
    using namespace zarvel;
    const int samples = 1'000'000;
    const int rounds = 21;

    std::mt19937_64 random(1);
    std::lognormal_distribution<float> times(std::log(1e-3f), 1.5f);
    std::vector<Sample> values(samples);
    for (Sample& value : values) value = times(random);

    volatile double sink = 0;
    SampleHistogram histogram;
    std::vector<double> addNs;
    for (int round = 0; round < rounds; ++round) {
        histogram.Clear();
        double ms = Milliseconds([&] {
            for (Sample value : values) histogram.Add(value);
        });
        addNs.push_back(ms * 1e6 / samples);
    }

    // Welford's update as SampleHistogram::Add makes it, on its own: a
    // division on the mean's chain of dependence.
    std::vector<double> momentsNs;
    for (int round = 0; round < rounds; ++round) {
        double sum = 0, mean = 0, squares = 0;
        long long count = 0;
        double ms = Milliseconds([&] {
            for (Sample value : values) {
                const double x = value;
                sum += x;
                const double delta = x - mean;
                mean += delta / static_cast<double>(++count);
                squares += delta * (x - mean);
            }
        });
        sink = sink + sum + squares;
        momentsNs.push_back(ms * 1e6 / samples);
    }

    const int reads = 10'000;
    std::vector<double> figuresUs;
    for (int round = 0; round < rounds; ++round) {
        double ms = Milliseconds([&] {
            for (int i = 0; i < reads; ++i) sink = sink + FiguresOf(histogram).p99;
        });
        figuresUs.push_back(ms * 1e3 / reads);
    }

    // The reference each sample is judged against, the 25th percentile, and
    // the median it replaced, one reading each of the million-sample counters.
    std::vector<double> referenceNs, medianNs;
    for (int round = 0; round < rounds; ++round) {
        referenceNs.push_back(Milliseconds([&] {
                                  for (int i = 0; i < reads; ++i)
                                      sink = sink + histogram.Percentile(kReferencePercentile);
                              }) *
                              1e6 / reads);
        medianNs.push_back(Milliseconds([&] {
                               for (int i = 0; i < reads; ++i) sink = sink + histogram.Percentile(50);
                           }) *
                           1e6 / reads);
    }

    std::vector<double> clearUs;
    for (int round = 0; round < rounds; ++round) {
        SampleHistogram spare = histogram;
        clearUs.push_back(Milliseconds([&] { spare.Clear(); }) * 1e3);
    }

    std::vector<double> sortMs;
    for (int round = 0; round < 5; ++round) {
        std::vector<double> copy(values.begin(), values.end());
        sortMs.push_back(Milliseconds([&] { sink = sink + Median(std::move(copy)); }));
    }

    // What a cycle costs the run's tally: the histogram, the reference it
    // judges the sample against, and the heap of the largest samples.
    std::vector<double> tallyNs;
    for (int round = 0; round < rounds; ++round) {
        RunTally tally;
        double ms = Milliseconds([&] {
            for (int i = 0; i < samples; ++i) {
                const Sample seconds = values[static_cast<std::size_t>(i)];
                StampedSample sample{seconds, {}};
                sample.stamp.number = i + 1;
                sample.stamp.split = {seconds * 0.7f, seconds * 0.2f, seconds * 0.1f, SplitKind::Full};
                (void)tally.Take(sample);
            }
        });
        tallyNs.push_back(ms * 1e6 / samples);
    }

    // The sums of the split's parts, for the run's shares.
    std::vector<double> sumsNs;
    for (int round = 0; round < rounds; ++round) {
        SplitSums sums;
        double ms = Milliseconds([&] {
            for (int i = 0; i < samples; ++i) {
                const Sample seconds = values[static_cast<std::size_t>(i)];
                StampedSample sample{seconds, {}};
                sample.stamp.split = {seconds * 0.7f, seconds * 0.2f, seconds * 0.1f, SplitKind::Full};
                sums.Add(sample);
            }
        });
        sink = sink + sums.Total();
        sumsNs.push_back(ms * 1e6 / samples);
    }

    const RunFigures figures = FiguresOf(histogram);
    std::printf("figures: %d log-normal samples around 1 ms, %d rounds\n", samples, rounds);
    std::printf("  Add        median %.2f ns per sample\n", Median(addNs));
    std::printf("  the sum, mean and deviation alone: median %.2f ns per sample\n", Median(momentsNs));
    std::printf("  FiguresOf  median %.3f us per call\n", Median(figuresUs));
    std::printf("  Clear      median %.1f us\n", Median(clearUs));
    std::printf("  Percentile(25), the reference: median %.1f ns per call; Percentile(50): %.1f ns\n",
                Median(referenceNs), Median(medianNs));
    std::printf(
        "  RunTally   median %.1f ns per sample (histogram, reference, stalls by cause, largest 100, the "
        "split's "
        "sums)\n",
        Median(tallyNs));
    std::printf("  the split's sums alone: median %.2f ns per sample\n", Median(sumsNs));
    std::printf("  sorting a copy for the median: %.1f ms\n", Median(sortMs));
    std::printf("  min %.3g s, median %.4g s, p99 %.4g s, max %.3g s, mean %.4g s, deviation %.4g s\n",
                figures.min, figures.median, figures.p99, figures.max, figures.mean, figures.deviation);
    return 0;
}
