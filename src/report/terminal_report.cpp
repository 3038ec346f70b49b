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
#include "engine/tally/sleep_reason.h"
#include "report/kernel_stacks_text.h"
#include "report/others_text.h"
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

Json FileSystemJson(const FileSystemLookup& lookup) {
    if (!lookup.fileSystem) return Json{{"error", lookup.error}};
    const FileSystem& fs = *lookup.fileSystem;
    static constexpr const char* kKinds[] = {"block", "memory", "network", "overlay", "other"};
    Json json = Json::object();
    json["type"] = fs.type;
    json["kind"] = std::string(kKinds[static_cast<int>(fs.kind)]);
    json["mount_point"] = fs.mountPoint.native();
    json["source"] = fs.source;
    json["options"] = Json::array();
    for (const std::string& option : fs.timingOptions) json["options"].push_back(option);
    if (!fs.device) {
        json["device"] = nullptr;
    } else {
        const BlockDevice& device = *fs.device;
        Json block = Json::object();
        block["name"] = device.name;
        block["disk"] = device.disk;
        block["model"] = device.model;
        block["bytes"] = static_cast<long long>(device.bytes);
        block["rotational"] = device.rotational ? Json(*device.rotational) : Json(nullptr);
        json["device"] = std::move(block);
    }
    json["text"] = fs.FullText();
    return json;
}

// The stalls by cause, every cause with its key.
Json StallCausesJson(const CauseCounts& counts) {
    static constexpr const char* kKeys[kStallCauses] = {"working",     "cpu_wait",       "asleep",
                                                        "unexplained", "not_told_apart", "not_measured"};
    Json json = Json::object();
    for (std::size_t cause = 0; cause < kStallCauses; ++cause) json[kKeys[cause]] = counts[cause];
    return json;
}

// The asleep stalls by reason, every reason with its id.
Json StallReasonsJson(const ReasonCounts& counts) {
    Json json = Json::object();
    for (std::size_t reason = 1; reason < kSleepReasons; ++reason)
        json[std::string(ReasonId(static_cast<SleepReason>(reason)))] = counts[reason];
    return json;
}

// The parts of all samples as `value` gives them: waiting and asleep null
// when no sample was split in full, as their sums then tell nothing.
template <typename Value>
Json SplitJson(const SplitSums& sums, Value value) {
    const bool full = sums.Count(SplitKind::Full) > 0;
    Json json = Json::object();
    json["working"] = value(sums.Working());
    json["cpu_wait"] = full ? Json(value(sums.Waiting())) : Json(nullptr);
    json["asleep"] = full ? Json(value(sums.Asleep())) : Json(nullptr);
    json["not_told_apart"] = value(sums.NotToldApart());
    json["not_measured"] = value(sums.NotMeasured());
    return json;
}

// What the clean-up removed and left; the folder and the reason null when
// nothing failed.
Json CleanUpJson(const CleanUpReport& cleanUp) {
    const bool failed = cleanUp.errorNumber != 0;
    Json json = Json::object();
    json["removed"] = cleanUp.removed;
    json["left"] = cleanUp.left;
    json["folder"] = failed ? Json(cleanUp.folder.native()) : Json(nullptr);
    json["error"] = failed ? Json(SystemErrorText(cleanUp.errorNumber)) : Json(nullptr);
    return json;
}

// A sample as its shortest text reads, or null where it was not measured.
Json OptionalSample(std::optional<float> seconds) {
    return seconds ? Json(JsonSample(*seconds)) : Json(nullptr);
}

// A sample's phases and its delete, each null where not measured, into
// `json`: "phases" {"open", "write", "flush", "close"}, null for a sample
// without them, and "delete_seconds".
void PutPhases(Json& json, const SampleStamp& stamp) {
    if (!stamp.phases.measured) {
        json["phases"] = nullptr;
    } else {
        const auto phases = MeasuredPhases(stamp);
        Json each = Json::object();
        for (std::size_t i = 0; i < phases.size(); ++i)
            each[std::string(kPhaseNames[i])] = OptionalSample(phases[i]);
        json["phases"] = std::move(each);
    }
    json["delete_seconds"] = OptionalSample(MeasuredDelete(stamp));
}

// The slow deletes: their count, the factor, the median delete and the
// deletes timed, the first kShownSlowDeletes of them in the order taken, and
// how many more there were.
constexpr std::size_t kShownSlowDeletes = 100;
Json SlowDeletesJson(const RunReport& report) {
    Json json = Json::object();
    json["count"] = report.slowDeletes;
    json["factor"] = kSlowDeleteFactor;
    json["floor_seconds"] = report.stallFloor;
    json["deletes_timed"] = report.deletesTimed;
    json["median_seconds"] = report.deleteMedian;
    Json list = Json::array();
    const std::size_t shown = std::min(kShownSlowDeletes, report.slowDeleteList.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const SlowDelete& slow = report.slowDeleteList[i];
        Json one = Json::object();
        one["time"] = LocalTimeText(slow.sample.stamp.when);
        one["run"] = slow.sample.stamp.run;
        one["sample"] = slow.sample.stamp.number;
        one["delete_seconds"] = JsonSample(slow.sample.stamp.deleteSeconds);
        one["median_seconds"] = slow.median;
        one["times_median"] = slow.TimesMedian();
        one["seconds"] = JsonSample(slow.sample.seconds);
        list.push_back(std::move(one));
    }
    json["list"] = std::move(list);
    json["not_listed"] = report.slowDeletes - static_cast<long long>(shown);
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
            if (const OtherWriters* others = judged.Others())
                ours += "    around it: " + OthersText(*others, style.Number()) + "\n";
            if (facts.kernelStacks) {
                if (const SampleSleeps* slept = facts.kernelStacks->OfSample(judged.sample.stamp.number))
                    ours += "    slept " + SampleSleepsText(*slept, style.decimalPoint) + "\n";
            }
        }
        if (facts.kernelStacks) ours += KernelStacksText(*facts.kernelStacks, style);
    }
    if (const std::string kept = KeptLine(report, style); !kept.empty()) ours += kept + "\n";
    text += style.Signs(std::move(ours));
    // As the JSON's "ended" says "signal": the figures are of the run until then.
    if (facts.outcome.ended == EndReason::Signal)
        text += "interrupted: the run was ended by a signal (Ctrl+C, SIGTERM or SIGHUP)\n";
    if (const std::string line = CleanUpLine(report); !line.empty()) text += line + "\n";
    if (const std::optional<RunError>& error = facts.outcome.error; error)
        text += "ended by an error: " + error->message + "\n";
    return text;
}

namespace {

// One sample of "largest" or "stall_list".
Json SampleJson(const JudgedSample& judged) {
    const SampleStamp& stamp = judged.sample.stamp;
    Json one = Json::object();
    one["time"] = LocalTimeText(stamp.when);
    one["run"] = stamp.run;
    one["sample"] = stamp.number;
    one["seconds"] = JsonSample(judged.sample.seconds);
    one["times_reference"] = judged.TimesReference();
    const auto parts = stamp.split.MeasuredParts();
    constexpr const char* kPartKeys[] = {"cpu_seconds", "cpu_wait_seconds", "asleep_seconds"};
    for (std::size_t i = 0; i < parts.size(); ++i) one[kPartKeys[i]] = OptionalSample(parts[i]);
    one["cause"] = judged.IsStall() ? Json(std::string(CauseText(CauseOf(judged)))) : Json(nullptr);
    PutPhases(one, stamp);
    const bool hasReason = stamp.reason != SleepReason::None;
    one["reason"] = hasReason ? Json(std::string(ReasonId(stamp.reason))) : Json(nullptr);
    one["evidence"] = hasReason ? Json(std::string(judged.Evidence())) : Json(nullptr);
    const OtherWriters* others = judged.IsStall() ? judged.Others() : nullptr;
    one["others"] = others ? OthersJson(*others) : Json(nullptr);
    return one;
}

}  // namespace

Json SummaryValue(const RunReport& report) {
    const RunFigures& figures = report.figures;
    const RunFacts& facts = report.facts;
    Json json = Json::object();
    json["samples"] = figures.count;
    json["seconds"] = facts.wallSeconds;
    // The percentiles as samples, like min and max: a p99 clamped to the
    // largest sample, written as a double, read back larger than the max's
    // shortest float text.
    json["min"] = JsonSample(static_cast<Sample>(figures.min));
    json["median"] = JsonSample(static_cast<Sample>(figures.median));
    json["p99"] = JsonSample(static_cast<Sample>(figures.p99));
    json["max"] = JsonSample(static_cast<Sample>(figures.max));
    json["mean"] = figures.mean;
    json["stddev"] = figures.deviation;
    json["files_per_second"] = report.FilesPerSecond();
    json["bytes_per_second"] = report.BytesPerSecond();
    json["stalls"] = report.stalls;
    json["stall_factor"] = kStallFactor;
    json["stall_floor"] = report.stallFloor;
    json["stall_reference_percentile"] = kReferencePercentile;
    json["stall_causes"] = StallCausesJson(report.stallsByCause);
    json["stall_reasons"] = StallReasonsJson(report.stallsByReason);
    json["split_seconds"] = SplitJson(report.split, [](double part) { return part; });
    json["shares"] = SplitJson(report.split, [&](double part) { return report.split.ShareOf(part); });
    Json largest = Json::array();
    for (const JudgedSample& judged : report.largest) largest.push_back(SampleJson(judged));
    json["largest"] = std::move(largest);
    Json stalls = Json::array();
    for (const JudgedSample& judged : report.stallList) stalls.push_back(SampleJson(judged));
    json["stall_list"] = std::move(stalls);
    json["stall_list_not_listed"] = report.stalls - static_cast<long long>(report.stallList.size());
    json["slow_deletes"] = SlowDeletesJson(report);
    json["kernel_stacks"] = facts.kernelStacks ? KernelStacksValue(*facts.kernelStacks) : Json(nullptr);
    json["kernel_sleeps"] = facts.kernelStacks ? KernelSleepsValue(*facts.kernelStacks) : Json(nullptr);
    json["size_kb"] = facts.sizeKilobytes;
    json["folder"] = facts.folder.native();
    json["file_system"] = FileSystemJson(facts.fileSystem);
    json["kept_files"] = facts.kept.files;
    json["kept_bytes"] = facts.kept.bytes;
    json["clean_up_stopped"] = facts.cleanUp.stopped;
    json["sync"] = facts.sync;
    json["unbuffered"] = facts.unbuffered;
    json["ended"] = std::string(EndReasonWord(facts.outcome.ended));
    const std::optional<RunError>& error = facts.outcome.error;
    json["error"] = error ? Json(error->message) : Json(nullptr);
    json["clean_up"] = CleanUpJson(facts.cleanUp);
    return json;
}

std::string SummaryJson(const RunReport& report) { return JsonText(SummaryValue(report)) + "\n"; }

}  // namespace zarvel
