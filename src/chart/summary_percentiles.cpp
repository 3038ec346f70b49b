/*
 * Computes percentiles of sample seconds, exactly from kept values by partial sorting or estimated
 * from histogram bin counts, with PercentileRank choosing the rank for both. PercentilesOver cuts
 * a span into aligned windows and takes the run summary's heat columns for them. It uses kept
 * values only where they cover every sample of a window, and otherwise interpolates within its
 * bins. Worst then finds the window highest at one percentile.
 */
#include "chart/summary_percentiles.h"

#include <algorithm>
#include <cmath>

#include "report/window_percentiles.h"

namespace zarvel {

long long PercentileRank(long long count, double percent) {
    // The percent is clamped to 0.1..100 and rounded to tenths, so 0 asks for per mille 1 and 150
    // for 1000.
    if (count <= 0) return 0;
    // In whole numbers, as the log's exact windows count ranks: 99.9 % of
    // 1000 is rank 999, whatever a double makes of the product.
    const auto perMille = static_cast<int>(std::lround(std::clamp(percent, 0.1, 100.0) * 10.0));
    return NearestRank(count, perMille);
}

double PercentileOf(std::vector<float>& values, double percent) {
    if (values.empty()) return 0;
    const long long rank = PercentileRank(static_cast<long long>(values.size()), percent);
    // Reorders the caller's vector: nth_element puts the rank's value at index rank - 1 with no
    // larger value before it.
    auto at = values.begin() + (rank - 1);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

double PercentileFromBins(const std::uint64_t* bins, long long count, double percent, float least,
                          float most) {
    if (count <= 0) return 0;
    const long long rank = PercentileRank(count, percent);
    long long below = 0;
    for (int bin = 0; bin < kHeatBins; ++bin) {
        const auto here = static_cast<long long>(bins[bin]);
        // Skips whole bins until the running count reaches the rank, leaving below as the number
        // of samples in earlier bins.
        if (below + here < rank) {
            below += here;
            continue;
        }
        // The bin's ends, narrowed to the samples' least and largest.
        double low = std::max(HeatBinLow(bin), static_cast<double>(least));
        double high = std::min(HeatBinHigh(bin), static_cast<double>(most));
        // An empty narrowed range or a non-positive lower end has no logarithm to interpolate on,
        // so the lower end is returned.
        if (!(high > low) || low <= 0)
            return std::clamp(low, static_cast<double>(least), static_cast<double>(most));
        // Places the rank at the middle of its slot among the bin's samples, then interpolates on
        // a log scale: rank - below = 1 of 4 gives share 0.125, and low 1, high 100 with share 0.5
        // gives 10.
        const double share = (static_cast<double>(rank - below) - 0.5) / static_cast<double>(here);
        const double value = std::exp(std::log(low) + share * (std::log(high) - std::log(low)));
        return std::clamp(value, static_cast<double>(least), static_cast<double>(most));
    }
    // Reached only when the bins hold fewer samples than count.
    return most;
}

std::optional<std::size_t> SummaryPercentiles::Worst(std::size_t which) const {
    std::optional<std::size_t> worst;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // The strict comparison keeps the first of equal windows; with no windows there is no
        // index.
        if (!worst || windows[i].values[which] > windows[*worst].values[which]) worst = i;
    }
    return worst;
}

SummaryPercentiles PercentilesOver(const RunSummary& summary, RunSummary::TimePoint from,
                                   RunSummary::TimePoint to, std::chrono::nanoseconds length) {
    using Ticks = RunSummary::TimePoint::duration;
    SummaryPercentiles result;
    if (to <= from || summary.Count() == 0 || length.count() <= 0) return result;
    Ticks window = std::max(std::chrono::duration_cast<Ticks>(length), Ticks(1));
    const long long start = from.time_since_epoch().count();
    const long long end = to.time_since_epoch().count();
    // Floors start to a multiple of step, also below the epoch: start -7 with step 5 gives -10,
    // and start 12 gives 10. windowsOf rounds the rest of the span up to whole steps.
    auto firstOf = [&](Ticks step) { return start - ((start % step.count()) + step.count()) % step.count(); };
    auto windowsOf = [&](Ticks step) { return (end - firstOf(step) + step.count() - 1) / step.count(); };
    // Too many windows for the span: longer ones, a multiple of the length.
    if (windowsOf(window) > kMostWindows) window *= (windowsOf(window) + kMostWindows - 1) / kMostWindows;
    result.length = std::chrono::duration_cast<std::chrono::nanoseconds>(window);
    const long long first = firstOf(window);
    const long long count = windowsOf(window);
    const RunSummary::TimePoint cutFrom{Ticks(first)};
    const RunSummary::TimePoint cutTo{Ticks(first + count * window.count())};
    const HeatColumns heat = summary.Heat(cutFrom, cutTo, static_cast<int>(count));
    std::vector<float> values;
    for (long long i = 0; i < count; ++i) {
        const std::uint64_t* bins = heat.counts.data() + static_cast<std::size_t>(i) * kHeatBins;
        long long samples = 0;
        for (int b = 0; b < kHeatBins; ++b) samples += static_cast<long long>(bins[b]);
        // Windows without samples are left out, so the result's windows need not be contiguous.
        if (samples == 0) continue;
        PercentileWindow shown;
        shown.from = RunSummary::TimePoint(Ticks(first + i * window.count()));
        shown.to = shown.from + window;
        shown.count = samples;
        shown.max = heat.max[static_cast<std::size_t>(i)];
        // Exact where every sample of the window is kept one by one, and
        // none of a bucket of the window before is counted in it.
        if (summary.KeptWhole(shown.from, shown.to)) {
            summary.ValuesIn(shown.from, shown.to, values);
            shown.exact = static_cast<long long>(values.size()) == samples;
        }
        if (shown.exact) {
            // The percentiles rise: each is sought above the one before.
            auto low = values.begin();
            // Relies on kWindowPercentiles rising: after each partition the values past at are no
            // smaller, so the next search needs only that part.
            for (std::size_t p = 0; p < kWindowPercentiles.size(); ++p) {
                const auto at = values.begin() + (PercentileRank(samples, kWindowPercentiles[p]) - 1);
                std::nth_element(low, at, values.end());
                shown.values[p] = *at;
                low = at;
            }
        } else {
            // Each estimate is narrowed to this window's own least and largest sample.
            for (std::size_t p = 0; p < kWindowPercentiles.size(); ++p)
                shown.values[p] = PercentileFromBins(bins, samples, kWindowPercentiles[p],
                                                     heat.min[static_cast<std::size_t>(i)], shown.max);
        }
        result.windows.push_back(shown);
    }
    return result;
}

}  // namespace zarvel
