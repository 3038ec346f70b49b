#include "report/phase_text.h"

#include "base/duration_text.h"
#include "engine/tally/slow_deletes.h"
#include "report/report_text.h"

namespace zarvel {

std::string PhasesText(const StampedSample& sample, std::string_view decimalPoint, std::string_view between,
                       std::string_view none) {
    const SampleStamp& stamp = sample.stamp;
    if (!stamp.phases.measured) return {};
    const DurationLayout layout = LayoutOf(sample.seconds);
    std::string text;
    const auto part = [&](std::string_view name, std::optional<float> seconds, bool inSample) {
        if (!text.empty()) text += between;
        text += name;
        text += ' ';
        if (!seconds) {
            text += none;
        } else if (inSample) {
            text += DurationTextIn(*seconds, layout, decimalPoint);
        } else {
            text += DurationText(*seconds, decimalPoint);
        }
    };
    const auto phases = MeasuredPhases(stamp);
    for (std::size_t i = 0; i < phases.size(); ++i) part(kPhaseNames[i], phases[i], true);
    part("delete", MeasuredDelete(stamp), false);
    return text;
}

std::string SlowDeletesLine(const RunReport& report, const TextStyle& style) {
    if (report.slowDeletes <= 0) return {};
    return style.Signs(style.Counted(report.slowDeletes, "slow delete", "slow deletes") + " ≥ " +
                       ValueText(kSlowDeleteFactor) + " × median delete " +
                       DurationIn(report.deleteMedian, style));
}

}  // namespace zarvel
