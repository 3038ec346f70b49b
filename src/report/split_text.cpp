#include "report/split_text.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/counted.h"
#include "base/decimal_text.h"
#include "base/duration_text.h"

namespace zarvel {
namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "
constexpr std::string_view kNotToldApart = "waiting and asleep not told apart";

}  // namespace

std::string SplitPartsText(const StampedSample& sample, std::string_view decimalPoint) {
    const SampleSplit& split = sample.stamp.split;
    if (split.kind == SplitKind::None) return {};
    const DurationLayout layout = LayoutOf(sample.seconds);
    std::string text = DurationTextIn(split.working, layout, decimalPoint);
    text += " working";
    text += kDot;
    if (split.kind == SplitKind::WorkingOnly) {
        text += DurationTextIn(std::max(0.0, static_cast<double>(sample.seconds) - split.working), layout,
                               decimalPoint);
        text += ' ';
        text += kNotToldApart;
        return text;
    }
    text += DurationTextIn(split.waiting, layout, decimalPoint);
    text += " waiting for a CPU";
    text += kDot;
    text += DurationTextIn(split.asleep, layout, decimalPoint);
    text += " asleep";
    return text;
}

std::string SplitText(const StampedSample& sample, std::string_view decimalPoint) {
    std::string text = DurationText(sample.seconds, decimalPoint);
    if (sample.stamp.split.kind != SplitKind::None) text += ": " + SplitPartsText(sample, decimalPoint);
    return text;
}

std::vector<StallCause> CausesByCount(const CauseCounts& counts) {
    std::vector<StallCause> order;
    for (std::size_t cause = 0; cause < counts.size(); ++cause) {
        if (counts[cause] > 0) order.push_back(static_cast<StallCause>(cause));
    }
    const auto count = [&](StallCause cause) { return counts[static_cast<std::size_t>(cause)]; };
    std::stable_sort(order.begin(), order.end(),
                     [&](StallCause a, StallCause b) { return count(a) > count(b); });
    return order;
}

std::string CausesText(const CauseCounts& counts) {
    std::string text;
    for (StallCause cause : CausesByCount(counts)) {
        if (!text.empty()) text += ", ";
        text += DecimalText(counts[static_cast<std::size_t>(cause)]) + " ";
        text += CauseText(cause);
    }
    return text;
}

std::string StallCountsText(const CauseCounts& counts) {
    long long stalls = 0;
    for (long long count : counts) stalls += count;
    if (stalls == 0) return "no stalls";
    return Counted(stalls, "stall", "stalls") + ": " + CausesText(counts);
}

std::string SharesText(const SplitSums& sums) {
    if (sums.Count(SplitKind::None) + sums.Count(SplitKind::Full) + sums.Count(SplitKind::WorkingOnly) == 0)
        return {};
    std::vector<std::pair<std::string_view, double>> parts;
    if (sums.Count(SplitKind::Full) + sums.Count(SplitKind::WorkingOnly) > 0)
        parts.emplace_back("working", sums.Working());
    if (sums.Count(SplitKind::Full) > 0) {
        parts.emplace_back("waiting for a CPU", sums.Waiting());
        parts.emplace_back("asleep", sums.Asleep());
    }
    if (sums.Count(SplitKind::WorkingOnly) > 0) parts.emplace_back(kNotToldApart, sums.NotToldApart());
    if (sums.Count(SplitKind::None) > 0) parts.emplace_back("not measured", sums.NotMeasured());

    // Whole percent by the largest remainders, so that they add up to 100.
    // The shares under 1 % read "<1 %": together they hold the whole percent
    // their sum rounds up to, and the others share the rest, so that no
    // "100 % working" stands beside a "<1 % asleep".
    double all = 0;
    for (const auto& part : parts) all += part.second;
    std::vector<long long> percent(parts.size(), 0);
    if (all > 0) {
        double tiny = 0;
        for (const auto& part : parts) {
            const double exact = 100.0 * part.second / all;
            if (exact > 0 && exact < 1) tiny += exact;
        }
        const long long room = 100 - static_cast<long long>(std::ceil(tiny));
        const double scale = tiny < 100 ? static_cast<double>(room) / (100.0 - tiny) : 0.0;
        std::vector<std::pair<double, std::size_t>> remainders;
        long long given = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const double exact = 100.0 * parts[i].second / all;
            if (exact < 1) continue;
            const double quota = exact * scale;
            percent[i] = static_cast<long long>(std::floor(quota));
            given += percent[i];
            remainders.emplace_back(quota - static_cast<double>(percent[i]), i);
        }
        std::stable_sort(remainders.begin(), remainders.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; given < room && i < remainders.size(); ++i, ++given)
            ++percent[remainders[i].second];
    }
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += kDot;
        text += percent[i] == 0 && parts[i].second > 0 ? std::string("<1") : DecimalText(percent[i]);
        text += " % ";
        text += parts[i].first;
    }
    return text;
}

}  // namespace zarvel
