#include "report/terminal_report.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "base/counted.h"
#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "base/system_error_text.h"
#include "base/utf8.h"
#include "engine/sleep_reason.h"
#include "report/kernel_stacks_text.h"
#include "report/phase_text.h"
#include "report/report_text.h"
#include "report/sample_log.h"
#include "report/split_text.h"

namespace zarvel {
namespace {

std::string Figures(const RunFigures& figures, const TerminalStyle& style) {
    return "min " + DurationIn(figures.min, style) + ", median " + DurationIn(figures.median, style) +
           ", p99 " + DurationIn(figures.p99, style) + ", max " + DurationIn(figures.max, style);
}

// "mean 312 µs, deviation 41 µs, 3204 files/s, 6.26 GiB/s written"; the
// rates only where the run's wall time is known.
std::string MeanLine(const RunReport& report, const TerminalStyle& style) {
    std::string line = "mean " + DurationIn(report.figures.mean, style) + ", deviation " +
                       DurationIn(report.figures.deviation, style);
    if (report.facts.wallSeconds > 0) {
        line += ", " + FileRateText(report.FilesPerSecond(), style.Number()) + ", " +
                ByteRateText(report.BytesPerSecond(), style.Number()) + " written";
    }
    return line;
}

std::string FileSystemJson(const FileSystemLookup& lookup) {
    if (!lookup.fileSystem) return "{\"error\":" + JsonString(lookup.error) + "}";
    const FileSystem& fs = *lookup.fileSystem;
    static constexpr const char* kKinds[] = {"block", "memory", "network", "overlay", "other"};
    std::string json = "{\"type\":" + JsonString(fs.type);
    json += ",\"kind\":" + JsonString(kKinds[static_cast<int>(fs.kind)]);
    json += ",\"mount_point\":" + JsonString(fs.mountPoint.native());
    json += ",\"source\":" + JsonString(fs.source);
    json += ",\"options\":[";
    for (std::size_t i = 0; i < fs.timingOptions.size(); ++i) {
        if (i > 0) json += ',';
        json += JsonString(fs.timingOptions[i]);
    }
    json += "],\"device\":";
    if (!fs.device) {
        json += "null";
    } else {
        const BlockDevice& device = *fs.device;
        json += "{\"name\":" + JsonString(device.name) + ",\"disk\":" + JsonString(device.disk);
        json += ",\"model\":" + JsonString(device.model);
        json += ",\"bytes\":" + DecimalText(static_cast<long long>(device.bytes));
        json += ",\"rotational\":";
        json += device.rotational ? (*device.rotational ? "true" : "false") : "null";
        json += "}";
    }
    json += ",\"text\":" + JsonString(fs.FullText()) + "}";
    return json;
}

// The stalls by cause, every cause with its key.
std::string StallCausesJson(const CauseCounts& counts) {
    static constexpr const char* kKeys[kStallCauses] = {"working",     "cpu_wait",       "asleep",
                                                        "unexplained", "not_told_apart", "not_measured"};
    std::string json = "{";
    for (std::size_t cause = 0; cause < kStallCauses; ++cause) {
        if (cause > 0) json += ',';
        json += JsonString(kKeys[cause]) + ":" + DecimalText(counts[cause]);
    }
    return json + "}";
}

// The asleep stalls by reason, every reason with its id.
std::string StallReasonsJson(const ReasonCounts& counts) {
    std::string json = "{";
    for (std::size_t reason = 1; reason < kSleepReasons; ++reason) {
        if (reason > 1) json += ',';
        json += JsonString(ReasonId(static_cast<SleepReason>(reason))) + ":" + DecimalText(counts[reason]);
    }
    return json + "}";
}

// The parts of all samples as `value` gives them: waiting and asleep null
// when no sample was split in full, as their sums then tell nothing.
template <typename Value>
std::string SplitJson(const SplitSums& sums, Value value) {
    const bool full = sums.Count(SplitKind::Full) > 0;
    std::string json = "{\"working\":" + ValueText(value(sums.Working()));
    json += ",\"cpu_wait\":" + (full ? ValueText(value(sums.Waiting())) : std::string("null"));
    json += ",\"asleep\":" + (full ? ValueText(value(sums.Asleep())) : std::string("null"));
    json += ",\"not_told_apart\":" + ValueText(value(sums.NotToldApart()));
    json += ",\"not_measured\":" + ValueText(value(sums.NotMeasured())) + "}";
    return json;
}

// What the clean-up removed and left; the folder and the reason null when
// nothing failed.
std::string CleanUpJson(const CleanUpReport& cleanUp) {
    const bool failed = cleanUp.errorNumber != 0;
    std::string json =
        "{\"removed\":" + DecimalText(cleanUp.removed) + ",\"left\":" + DecimalText(cleanUp.left);
    json += ",\"folder\":" + (failed ? JsonString(cleanUp.folder.native()) : std::string("null"));
    json += ",\"error\":" + (failed ? JsonString(SystemErrorText(cleanUp.errorNumber)) : std::string("null"));
    return json + "}";
}

// A sample's phases and its delete, each null where not measured:
// ",\"phases\":{\"open\":…,\"write\":…,\"flush\":…,\"close\":…},\"delete_seconds\":…";
// "phases" null for a sample without them.
std::string PhasesJson(const SampleStamp& stamp) {
    std::string json = ",\"phases\":";
    if (!stamp.phases.measured) {
        json += "null";
    } else {
        const auto phases = MeasuredPhases(stamp);
        for (std::size_t i = 0; i < phases.size(); ++i) {
            json += i == 0 ? "{" : ",";
            json += JsonString(kPhaseNames[i]) + ":" + (phases[i] ? SampleText(*phases[i]) : "null");
        }
        json += "}";
    }
    const std::optional<float> deleteSeconds = MeasuredDelete(stamp);
    json += ",\"delete_seconds\":" + (deleteSeconds ? SampleText(*deleteSeconds) : std::string("null"));
    return json;
}

// The slow deletes: their count, the factor, the median delete and the
// deletes timed, the first kShownSlowDeletes of them in the order taken, and
// how many more there were.
constexpr std::size_t kShownSlowDeletes = 100;
std::string SlowDeletesJson(const RunReport& report) {
    std::string json = "{\"count\":" + DecimalText(report.slowDeletes);
    json += ",\"factor\":" + ValueText(kSlowDeleteFactor);
    json += ",\"floor_seconds\":" + ValueText(report.stallFloor);
    json += ",\"deletes_timed\":" + DecimalText(report.deletesTimed);
    json += ",\"median_seconds\":" + ValueText(report.deleteMedian);
    json += ",\"list\":[";
    const std::size_t shown = std::min(kShownSlowDeletes, report.slowDeleteList.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const SlowDelete& slow = report.slowDeleteList[i];
        if (i > 0) json += ',';
        json += "{\"time\":" + JsonString(LocalTimeText(slow.sample.stamp.when));
        json += ",\"run\":" + DecimalText(slow.sample.stamp.run);
        json += ",\"sample\":" + DecimalText(slow.sample.stamp.number);
        json += ",\"delete_seconds\":" + SampleText(slow.sample.stamp.deleteSeconds);
        json += ",\"median_seconds\":" + ValueText(slow.median);
        json += ",\"times_median\":" + ValueText(slow.TimesMedian());
        json += ",\"seconds\":" + SampleText(slow.sample.seconds) + "}";
    }
    const long long notShown = report.slowDeletes - static_cast<long long>(shown);
    json += "],\"not_listed\":" + DecimalText(notShown) + "}";
    return json;
}

}  // namespace

double LastSecond::Median() {
    if (samples_.empty()) return 0.0;
    // The nearest rank, as the run's figures take it.
    const std::size_t rank = (samples_.size() + 1) / 2 - 1;
    std::nth_element(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(rank), samples_.end());
    return samples_[rank];
}

double LastSecond::Max() const {
    return samples_.empty() ? 0.0 : *std::max_element(samples_.begin(), samples_.end());
}

std::string SecondLine(std::chrono::system_clock::time_point now, const RunReport& run, LastSecond& last,
                       const TerminalStyle& style) {
    std::string line = TimeOfDayText(now).substr(0, 8);
    line += "  " + Counted(run.figures.count, "sample", "samples");
    if (run.figures.count > 0) line += ": " + Figures(run.figures, style);
    line += "; last second " + DecimalText(last.Count());
    if (last.Count() > 0) {
        line += ": median " + DurationIn(last.Median(), style) + ", max " + DurationIn(last.Max(), style);
    }
    if (last.Stalls() > 0) line += ", " + style.Counted(last.Stalls(), "stall", "stalls");
    if (run.facts.kept.files > 0) line += "; kept " + KeptText(run.facts.kept, style, "file", "files");
    return line + '\n';
}

namespace {

// What the summary writes for a phase that was not measured.
std::string_view NoneSign(const TerminalStyle& style) { return style.unicode ? "—" : "-"; }

// The summary's slow deletes: their line, then up to `shown` of them, each
// "  14:03:12.345  run 1 sample 50  delete 301 ms  3010.0 × median delete";
// nothing when the run had none.
std::string SlowDeletesText(const RunReport& report, const TerminalStyle& style, std::size_t shown) {
    std::string text = SlowDeletesLine(report, style);
    if (text.empty()) return text;
    text += ":\n";
    shown = std::min(shown, report.slowDeleteList.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const SlowDelete& slow = report.slowDeleteList[i];
        text += "  " + TimeOfDayText(slow.sample.stamp.when) + "  run " + DecimalText(slow.sample.stamp.run) +
                " sample " + DecimalText(slow.sample.stamp.number) + "  delete " +
                DurationIn(slow.sample.stamp.deleteSeconds, style) + "  " +
                RuleSideText(slow.TimesMedian(), kSlowDeleteFactor, style.Number()) +
                " \xC3\x97 median delete\n";
    }
    if (report.slowDeletes > static_cast<long long>(shown))
        text += "  and " + style.Count(report.slowDeletes - static_cast<long long>(shown)) + " more\n";
    return text;
}

}  // namespace

std::string SummaryText(const RunReport& report, const TerminalStyle& style, std::size_t shownLargest) {
    const RunFigures& figures = report.figures;
    const RunFacts& facts = report.facts;
    // The folder, its file system (its sizes in the style's decimal sign) and the error as they
    // are; our own lines in the style's signs.
    std::string text = "--- " + facts.folder.string() + " ---\n";
    text += facts.fileSystem.FullText(style.decimalPoint);
    text += "\n";
    std::string ours = Counted(figures.count, "sample", "samples") + " in " +
                       DurationIn(facts.wallSeconds, style) + ", " +
                       PlainText(facts.sizeKilobytes, style.Number()) + " KiB test files, " +
                       WritesText(facts.sync, facts.unbuffered) + "\n";
    if (figures.count > 0) {
        ours += Figures(figures, style) + "\n";
        ours += MeanLine(report, style) + "\n";
        ours += StallsLine(report, style) + "\n";
        if (report.stalls > 0) ours += "by cause: " + CausesText(report.stallsByCause) + "\n";
        ours += SlowDeletesText(report, style, shownLargest);
        if (std::string asleep = AsleepLine(report, style); !asleep.empty()) ours += asleep + "\n";
        if (std::string shares = SharesText(report.split); !shares.empty())
            ours += "time spent: " + shares + "\n";
        const std::size_t shown = std::min(shownLargest, report.largest.size());
        if (shown > 0) ours += "largest samples:\n";
        for (std::size_t i = 0; i < shown; ++i) {
            const JudgedSample& judged = report.largest[i];
            ours += "  " + TimeOfDayText(judged.sample.stamp.when) + "  run " +
                    DecimalText(judged.sample.stamp.run) + " sample " +
                    DecimalText(judged.sample.stamp.number) + "  " +
                    DurationIn(judged.sample.seconds, style) + "  " +
                    RuleSideText(judged.TimesReference(), kStallFactor, style.Number()) + " \xC3\x97 p25";
            if (std::string parts = SplitPartsText(judged.sample, style.decimalPoint); !parts.empty())
                ours += ": " + parts;
            if (std::string phases = PhasesText(judged.sample, style.decimalPoint, ", ", NoneSign(style));
                !phases.empty())
                ours += "; " + phases;
            if (judged.sample.stamp.reason != SleepReason::None) {
                ours += "; asleep for " + std::string(ReasonText(judged.sample.stamp.reason));
                if (!judged.Evidence().empty()) ours += " (" + std::string(judged.Evidence()) + ")";
            }
            ours += "\n";
            if (facts.kernelStacks) {
                if (const SampleSleeps* slept = facts.kernelStacks->OfSample(judged.sample.stamp.number))
                    ours += "    slept " + SampleSleepsText(*slept, style.decimalPoint) + "\n";
            }
        }
        if (facts.kernelStacks) ours += KernelStacksText(*facts.kernelStacks, style);
    }
    if (const std::string kept = KeptLine(report, style); !kept.empty()) ours += kept + "\n";
    text += style.Signs(std::move(ours));
    if (const std::string line = CleanUpLine(report); !line.empty()) text += line + "\n";
    if (const std::optional<RunError>& error = facts.outcome.error; error)
        text += "ended by an error: " + error->message + "\n";
    return text;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8CharacterAt(text, at).length;
        if (length == 0) {
            out += "\\ufffd";
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out + '"';
}

std::string SummaryJson(const RunReport& report) {
    const RunFigures& figures = report.figures;
    const RunFacts& facts = report.facts;
    std::string json = "{\"samples\":" + DecimalText(figures.count);
    json += ",\"seconds\":" + ValueText(facts.wallSeconds);
    // The percentiles as samples, like min and max: a p99 clamped to the
    // largest sample, written as a double, read back larger than the max's
    // shortest float text.
    json += ",\"min\":" + SampleText(static_cast<Sample>(figures.min));
    json += ",\"median\":" + SampleText(static_cast<Sample>(figures.median));
    json += ",\"p99\":" + SampleText(static_cast<Sample>(figures.p99));
    json += ",\"max\":" + SampleText(static_cast<Sample>(figures.max));
    json += ",\"mean\":" + ValueText(figures.mean);
    json += ",\"stddev\":" + ValueText(figures.deviation);
    json += ",\"files_per_second\":" + ValueText(report.FilesPerSecond());
    json += ",\"bytes_per_second\":" + ValueText(report.BytesPerSecond());
    json += ",\"stalls\":" + DecimalText(report.stalls);
    json += ",\"stall_factor\":" + ValueText(kStallFactor);
    json += ",\"stall_floor\":" + ValueText(report.stallFloor);
    json += ",\"stall_reference_percentile\":" + ValueText(kReferencePercentile);
    json += ",\"stall_causes\":" + StallCausesJson(report.stallsByCause);
    json += ",\"stall_reasons\":" + StallReasonsJson(report.stallsByReason);
    json += ",\"split_seconds\":" + SplitJson(report.split, [](double part) { return part; });
    json += ",\"shares\":" + SplitJson(report.split, [&](double part) { return report.split.ShareOf(part); });
    json += ",\"largest\":[";
    for (std::size_t i = 0; i < report.largest.size(); ++i) {
        const JudgedSample& judged = report.largest[i];
        if (i > 0) json += ',';
        json += "{\"time\":" + JsonString(LocalTimeText(judged.sample.stamp.when));
        json += ",\"run\":" + DecimalText(judged.sample.stamp.run);
        json += ",\"sample\":" + DecimalText(judged.sample.stamp.number);
        json += ",\"seconds\":" + SampleText(judged.sample.seconds);
        json += ",\"times_reference\":" + ValueText(judged.TimesReference());
        const auto parts = judged.sample.stamp.split.MeasuredParts();
        constexpr const char* kPartKeys[] = {
            ",\"cpu_seconds\":", ",\"cpu_wait_seconds\":", ",\"asleep_seconds\":"};
        for (std::size_t i = 0; i < parts.size(); ++i) {
            json += kPartKeys[i];
            json += parts[i] ? SampleText(*parts[i]) : "null";
        }
        json +=
            ",\"cause\":" + (judged.IsStall() ? JsonString(CauseText(CauseOf(judged))) : std::string("null"));
        json += PhasesJson(judged.sample.stamp);
        const bool hasReason = judged.sample.stamp.reason != SleepReason::None;
        json += ",\"reason\":" +
                (hasReason ? JsonString(ReasonId(judged.sample.stamp.reason)) : std::string("null"));
        json += ",\"evidence\":" + (hasReason ? JsonString(judged.Evidence()) : std::string("null")) + "}";
    }
    json += "]";
    json += ",\"slow_deletes\":" + SlowDeletesJson(report);
    json += ",\"kernel_stacks\":" +
            (facts.kernelStacks ? KernelStacksJson(*facts.kernelStacks) : std::string("null"));
    json += ",\"kernel_sleeps\":" +
            (facts.kernelStacks ? KernelSleepsJson(*facts.kernelStacks) : std::string("null"));
    json += ",\"size_kb\":" + ValueText(facts.sizeKilobytes);
    json += ",\"folder\":" + JsonString(facts.folder.native());
    json += ",\"file_system\":" + FileSystemJson(facts.fileSystem);
    json += ",\"kept_files\":" + DecimalText(facts.kept.files) +
            ",\"kept_bytes\":" + DecimalText(facts.kept.bytes);
    json += std::string(",\"clean_up_stopped\":") + (facts.cleanUp.stopped ? "true" : "false");
    json += std::string(",\"sync\":") + (facts.sync ? "true" : "false");
    json += std::string(",\"unbuffered\":") + (facts.unbuffered ? "true" : "false");
    json += ",\"ended\":" + JsonString(EndReasonWord(facts.outcome.ended));
    const std::optional<RunError>& error = facts.outcome.error;
    json += ",\"error\":" + (error ? JsonString(error->message) : std::string("null"));
    json += ",\"clean_up\":" + CleanUpJson(facts.cleanUp);
    return json + "}\n";
}

}  // namespace zarvel
