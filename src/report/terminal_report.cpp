#include "report/terminal_report.h"

#include "base/system_error_text.h"
#include "engine/run_errors.h"

#include <algorithm>
#include <cstdio>

#include "base/byte_text.h"
#include "base/clock.h"
#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "base/utf8.h"
#include "report/sample_log.h"

namespace zarvel {
namespace {

std::string Duration(double seconds, const TerminalStyle& style) {
    std::string text = DurationText(seconds, style.decimalPoint);
    if (!style.unicode) {
        const std::string_view micro = UnitSymbol(TimeUnit::Microseconds);
        if (std::size_t at = text.find(micro); at != std::string::npos) text.replace(at, micro.size(), "us");
    }
    return text;
}

std::string Ratio(double value, const TerminalStyle& style) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string ratio = text;
    PutDecimalPoint(ratio, style.decimalPoint);
    return ratio;
}

std::string Figures(const RunFigures& figures, const TerminalStyle& style) {
    return "min " + Duration(figures.min, style) + ", median " + Duration(figures.median, style) + ", p99 " +
           Duration(figures.p99, style) + ", max " + Duration(figures.max, style);
}

std::string Samples(long long count) { return DecimalText(count) + (count == 1 ? " sample" : " samples"); }

std::string FileSystemJson(const RunSummary& summary) {
    if (!summary.fileSystem) return "{\"error\":" + JsonString(summary.fileSystemError) + "}";
    const FileSystem& fs = *summary.fileSystem;
    static constexpr const char* kKinds[] = {"block", "memory", "network", "overlay", "other"};
    std::string json = "{\"type\":" + JsonString(fs.type);
    json += ",\"kind\":" + JsonString(kKinds[static_cast<int>(fs.kind)]);
    json += ",\"mount_point\":" + JsonString(fs.mountPoint.native());
    json += ",\"source\":" + JsonString(fs.source);
    json += ",\"options\":[";
    for (std::size_t i = 0; i < fs.timingOptions.size(); ++i) {
        json += (i ? "," : "") + JsonString(fs.timingOptions[i]);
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

// "14:03:12.345": the time of day of the log's own time text.
std::string TimeOfDay(std::chrono::system_clock::time_point when) {
    return LocalTimeText(when).substr(11, 12);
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

std::string SecondLine(std::chrono::system_clock::time_point now, const RunFigures& run, LastSecond& last,
                       const TerminalStyle& style) {
    std::string line = TimeOfDay(now).substr(0, 8);
    line += "  " + Samples(run.count);
    if (run.count > 0) line += ": " + Figures(run, style);
    line += "; last second " + DecimalText(last.Count());
    if (last.Count() > 0) {
        line += ": median " + Duration(last.Median(), style) + ", max " + Duration(last.Max(), style);
    }
    return line + '\n';
}

std::string SummaryText(const RunSummary& summary, const TerminalStyle& style, std::size_t shownLargest) {
    const RunFigures& figures = summary.figures;
    std::string text = "--- " + summary.folder.string() + " ---\n";
    text += summary.fileSystem ? summary.fileSystem->FullText() : summary.fileSystemError;
    text += "\n";
    text += Samples(figures.count) + " in " + Duration(summary.wallSeconds, style) + ", " +
            PlainValueText(summary.sizeKilobytes) + " kB test files, " +
            (summary.sync ? "each flushed to the disk" : "through the page cache") +
            (summary.unbuffered ? ", one system call per 16-byte write" : "") + "\n";
    if (figures.count > 0) {
        text += Figures(figures, style) + "\n";
        text += DecimalText(summary.stalls) + (summary.stalls == 1 ? " stall" : " stalls") +
                " \xE2\x89\xA5 " + PlainValueText(kStallFactor) + " \xC3\x97 median\n";
        if (summary.stalls > 0) text += "by cause: " + CausesText(summary.stallsByCause) + "\n";
        if (std::string shares = SharesText(summary.split); !shares.empty())
            text += "time spent: " + shares + "\n";
        const std::size_t shown = std::min(shownLargest, summary.largest.size());
        if (shown > 0) text += "largest samples:\n";
        for (std::size_t i = 0; i < shown; ++i) {
            const JudgedSample& judged = summary.largest[i];
            text += "  " + TimeOfDay(judged.sample.stamp.when) + "  run " +
                    DecimalText(judged.sample.stamp.run) + " sample " +
                    DecimalText(judged.sample.stamp.number) + "  " + Duration(judged.sample.seconds, style) +
                    "  " + Ratio(judged.TimesMedian(), style) + " \xC3\x97 median";
            if (std::string parts = SplitPartsText(judged.sample, style.decimalPoint); !parts.empty())
                text += ": " + parts;
            text += "\n";
        }
    }
    if (!style.unicode) {
        for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"\xE2\x89\xA5", ">="},
                                {"\xC3\x97", "x"},
                                {"\xC2\xB7", "/"}}) {
            for (std::size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, from.size(), to);
        }
    }
    if (summary.kept.files > 0) {
        std::string bytes = ByteText(static_cast<std::uint64_t>(summary.kept.bytes));
        PutDecimalPoint(bytes, style.decimalPoint);
        text += "kept until the end: " + DecimalText(summary.kept.files) +
                (summary.kept.files == 1 ? " test file, " : " test files, ") + bytes + "\n";
    }
    if (const std::string left = CleanUpMessage(summary.cleanUp); !left.empty())
        text += "clean-up: " + left + "\n";
    if (summary.ended == EndReason::Error) text += "ended by an error: " + summary.error + "\n";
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

std::string SummaryJson(const RunSummary& summary) {
    const RunFigures& figures = summary.figures;
    std::string json = "{\"samples\":" + DecimalText(figures.count);
    json += ",\"seconds\":" + ValueText(summary.wallSeconds);
    json += ",\"min\":" + SampleText(static_cast<Sample>(figures.min));
    json += ",\"median\":" + ValueText(figures.median);
    json += ",\"p99\":" + ValueText(figures.p99);
    json += ",\"max\":" + SampleText(static_cast<Sample>(figures.max));
    json += ",\"stalls\":" + DecimalText(summary.stalls);
    json += ",\"stall_factor\":" + ValueText(kStallFactor);
    json += ",\"stall_causes\":" + StallCausesJson(summary.stallsByCause);
    json += ",\"split_seconds\":" + SplitJson(summary.split, [](double part) { return part; });
    json +=
        ",\"shares\":" + SplitJson(summary.split, [&](double part) { return summary.split.ShareOf(part); });
    json += ",\"largest\":[";
    for (std::size_t i = 0; i < summary.largest.size(); ++i) {
        const JudgedSample& judged = summary.largest[i];
        if (i > 0) json += ',';
        json += "{\"time\":" + JsonString(LocalTimeText(judged.sample.stamp.when));
        json += ",\"run\":" + DecimalText(judged.sample.stamp.run);
        json += ",\"sample\":" + DecimalText(judged.sample.stamp.number);
        json += ",\"seconds\":" + SampleText(judged.sample.seconds);
        json += ",\"times_median\":" + ValueText(judged.TimesMedian());
        const auto parts = judged.sample.stamp.split.MeasuredParts();
        constexpr const char* kPartKeys[] = {
            ",\"cpu_seconds\":", ",\"cpu_wait_seconds\":", ",\"asleep_seconds\":"};
        for (std::size_t i = 0; i < parts.size(); ++i) {
            json += kPartKeys[i];
            json += parts[i] ? SampleText(*parts[i]) : "null";
        }
        json += ",\"cause\":" +
                (judged.IsStall() ? JsonString(CauseText(CauseOf(judged))) : std::string("null")) + "}";
    }
    json += "],\"size_kb\":" + ValueText(summary.sizeKilobytes);
    json += ",\"folder\":" + JsonString(summary.folder.native());
    json += ",\"file_system\":" + FileSystemJson(summary);
    json += ",\"kept_files\":" + DecimalText(summary.kept.files) +
            ",\"kept_bytes\":" + DecimalText(summary.kept.bytes);
    json += std::string(",\"clean_up_stopped\":") + (summary.cleanUp.stopped ? "true" : "false");
    json += std::string(",\"sync\":") + (summary.sync ? "true" : "false");
    json += std::string(",\"unbuffered\":") + (summary.unbuffered ? "true" : "false");
    json += ",\"ended\":" + JsonString(EndReasonWord(summary.ended));
    json +=
        ",\"error\":" + (summary.ended == EndReason::Error ? JsonString(summary.error) : std::string("null"));
    const CleanUpReport& cleanUp = summary.cleanUp;
    json += ",\"clean_up\":{\"removed\":" + DecimalText(cleanUp.removed) +
            ",\"left\":" + DecimalText(cleanUp.left);
    json += ",\"folder\":" +
            (cleanUp.errorNumber != 0 ? JsonString(cleanUp.folder.native()) : std::string("null"));
    json +=
        ",\"error\":" +
        (cleanUp.errorNumber != 0 ? JsonString(SystemErrorText(cleanUp.errorNumber)) : std::string("null")) +
        "}";
    return json + "}\n";
}

}  // namespace zarvel
