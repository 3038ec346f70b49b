#include "report/report_text.h"

#include <algorithm>
#include <vector>

#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "engine/run/run_errors.h"
#include "engine/tally/sleep_reason.h"
#include "report/phase_text.h"
#include "report/split_text.h"

namespace zarvel {
namespace {

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "

std::string Factor(const TextStyle& style) { return PlainText(kStallFactor, style.Number()); }

// The asleep stalls' reasons: "waiting for the disk" when one reason holds
// them all ("unexplained" for that one), else counted, "7 the disk, 2 the
// journal"; empty for none.
struct Reasons {
    std::string text;
    bool counted = false;
};
Reasons AsleepReasons(const RunReport& report) {
    const long long asleep = report.stallsByCause[static_cast<std::size_t>(StallCause::Asleep)];
    if (asleep == 0) return {};
    for (std::size_t reason = 1; reason < report.stallsByReason.size(); ++reason) {
        if (report.stallsByReason[reason] != asleep) continue;
        const auto sole = static_cast<SleepReason>(reason);
        if (sole == SleepReason::Unexplained) return {std::string(ReasonText(sole))};
        return {"waiting for " + std::string(ReasonText(sole))};
    }
    return {ReasonsText(report.stallsByReason), true};
}

// The stalls' causes after the stalls line, each count said once: ", all
// asleep, waiting for the server" when one cause holds them all; else ": 9
// asleep (7 the disk, 2 the journal), 3 working", largest first.
std::string CausesOfStalls(const RunReport& report, const TextStyle& style) {
    const CauseCounts& counts = report.stallsByCause;
    const Reasons reasons = AsleepReasons(report);
    for (std::size_t cause = 0; cause < counts.size(); ++cause) {
        if (counts[cause] != report.stalls) continue;
        std::string text = report.stalls == 1 ? ", " : ", all ";
        text += CauseText(static_cast<StallCause>(cause));
        if (static_cast<StallCause>(cause) == StallCause::Asleep && !reasons.text.empty())
            text += (reasons.counted ? ": " : ", ") + reasons.text;
        return text;
    }
    std::string text;
    for (StallCause cause : CausesByCount(counts)) {
        text += text.empty() ? ": " : ", ";
        text += style.Count(counts[static_cast<std::size_t>(cause)]) + " " + std::string(CauseText(cause));
        if (cause == StallCause::Asleep && !reasons.text.empty()) text += " (" + reasons.text + ")";
    }
    return text;
}

}  // namespace

std::string DurationIn(double seconds, const TextStyle& style) {
    return style.Signs(DurationText(seconds, style.decimalPoint));
}

std::string StallsLine(const RunReport& report, const TextStyle& style) {
    std::string text =
        style.Counted(report.stalls, "stall", "stalls") + " \xE2\x89\xA5 " + Factor(style) + " \xC3\x97 p25";
    if (report.stallFloor > 0)
        text += " and \xE2\x89\xA5 " + DurationText(report.stallFloor, style.decimalPoint);
    return style.Signs(std::move(text));
}

std::string CaptionFigures(const RunReport& report, const TextStyle& style, bool largestOffChart) {
    const RunFigures& figures = report.figures;
    if (figures.count == 0) return "Since Start: no samples";
    std::string text = "Since Start: ";
    text += style.Counted(figures.count, "sample", "samples");
    text += kDot;
    text += "min " + DurationIn(figures.min, style);
    text += kDot;
    text += "median " + DurationIn(figures.median, style);
    text += kDot;
    text += "p99 " + DurationIn(figures.p99, style);
    text += kDot;
    text += "max " + DurationIn(figures.max, style);
    if (const JudgedSample* largest = report.Largest(); largest && largestOffChart)
        text += " at " + TimeOfDayText(largest->sample.stamp.when).substr(0, 10);
    return style.Signs(std::move(text));
}

std::string AsleepLine(const RunReport& report, const TextStyle& style) {
    const long long asleep = report.stallsByCause[static_cast<std::size_t>(StallCause::Asleep)];
    const std::string reasons = ReasonsText(report.stallsByReason);
    if (asleep == 0 || reasons.empty()) return {};
    return style.Signs(style.Count(asleep) + " asleep: " + reasons);
}

std::string CaptionStalls(const RunReport& report, const TextStyle& style) {
    if (report.figures.count == 0) return {};
    std::string text = StallsLine(report, style);
    if (report.stalls > 0) text += CausesOfStalls(report, style);
    if (std::string slow = SlowDeletesLine(report, style); !slow.empty()) text += std::string(kDot) + slow;
    if (std::string shares = SharesText(report.split); !shares.empty()) {
        for (std::size_t at = 0; (at = shares.find(kDot, at)) != std::string::npos; at += 2)
            shares.replace(at, kDot.size(), ", ");
        text += std::string(kDot) + "time " + shares;
    }
    return style.Signs(std::move(text));
}

std::string StallsHeading(const RunReport& report, const TextStyle& style, std::string_view where,
                          std::string_view whole) {
    const long long count = report.figures.count;
    if (count == 0) return "No samples yet";
    const long long kept = report.Listed();
    const long long marked = report.ListedStalls();
    const std::string samples = style.Counted(count, "sample", "samples") + " " + std::string(where);
    std::string text;
    if (kept == count) {
        text = "All " + samples;
    } else if (kept > static_cast<long long>(StallWatch::kKept)) {
        text = "Every stall and the largest samples, " + style.Count(kept) + " of " + samples;
    } else {
        text = "The " + style.Count(kept) + " largest of " + samples;
    }
    std::string rule = "at least " + Factor(style) + " \xC3\x97 the run's 25th percentile when it was taken";
    if (report.stallFloor > 0) rule += " and at least " + DurationText(report.stallFloor, style.decimalPoint);
    if (marked == 0) {
        text += "; none is a stall (" + rule + ")";
    } else if (marked == 1) {
        text += "; the 1 in bold is a stall, " + rule;
    } else {
        text += "; the " + style.Count(marked) + " in bold are stalls, " + rule;
    }
    if (report.stalls != marked)
        text += " (" + style.Counted(report.stalls, "stall", "stalls") + " in " + std::string(whole) + ")";
    if (report.notListed > 0) {
        text += "; the list holds the first " + style.Count(static_cast<long long>(StallWatch::kListed)) +
                " stalls, " + style.Count(report.notListed) + " more are not listed";
    }
    return style.Signs(text + '.');
}

std::string DistributionTitle(const RunReport& report, const TextStyle& style, std::string_view where) {
    const RunFigures& figures = report.figures;
    if (figures.count == 0) return "No samples yet";
    std::string text = "Distribution of the write times " + std::string(where);
    text += kDot;
    text += style.Counted(figures.count, "sample", "samples");
    text += kDot;
    text += "median " + DurationIn(figures.median, style);
    text += kDot;
    text += "p99 " + DurationIn(figures.p99, style);
    return style.Signs(std::move(text));
}

std::string WritesText(bool sync, bool unbuffered, std::string_view between) {
    std::string text = sync ? "each flushed to the disk" : "through the page cache";
    if (unbuffered) text += std::string(between) + "one system call per 16-byte write";
    return text;
}

std::string KeptText(const KeptFiles& kept, const TextStyle& style, std::string_view one,
                     std::string_view many) {
    return style.Counted(kept.files, one, many) + ", " +
           ByteSizeText(static_cast<double>(kept.bytes), style.Number());
}

std::string KeptLine(const RunReport& report, const TextStyle& style) {
    const KeptFiles& kept = report.facts.kept;
    if (kept.files == 0) return {};
    return "kept until the end: " + KeptText(kept, style, "test file", "test files");
}

std::string CleanUpLine(const RunReport& report) {
    const std::string message = CleanUpMessage(report.facts.cleanUp);
    return message.empty() ? message : "clean-up: " + message;
}

}  // namespace zarvel
