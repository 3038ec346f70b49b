#include "app/log_summary.h"

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/terminal_run.h"
#include "base/counted.h"
#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "base/local_time.h"
#include "base/number_text.h"
#include "engine/files/save_file.h"
#include "engine/tally/run_tally.h"
#include "report/hdr_log.h"
#include "report/log_reader.h"
#include "report/others_text.h"
#include "report/report_text.h"
#include "report/run_comparison.h"
#include "report/terminal_report.h"
#include "report/window_percentiles.h"

namespace zarvel {
namespace {

// At most this many stalls are listed a run, in the text and the JSON.
constexpr std::size_t kStallsListed = 1000;

// The lengths of the windows whose worst p99 and p99.9 a run's summary names.
constexpr std::chrono::milliseconds kWorstWindowLengths[] = {std::chrono::seconds(10),
                                                             std::chrono::minutes(1)};

// A run's worst windows of one length.
struct WorstOfLength {
    std::chrono::milliseconds length{};
    WorstWindows worst;
};

// One run of a log, summarised.
struct RunSummaryOfLog {
    LogRun run;
    std::size_t place = 0;  // in the log, from 1
    RunReport report;
    std::vector<JudgedSample> stalls;  // in the order taken, the first kStallsListed
    std::vector<WorstOfLength> worst;  // one for each of kWorstWindowLengths
};

// What a summary writes beside itself or instead: --percentiles' CSV to
// `out` and --hdr's log, of the samples taken.
struct SampleExports {
    std::FILE* out = nullptr;
    std::optional<WindowPercentiles> windows;
    std::string csv;  // waiting to go out
    std::optional<HdrLogWriter> hdr;
    std::string hdrText;

    void Take(const StampedSample& sample) {
        if (windows) {
            if (std::optional<WindowFigures> closed = windows->Add(sample.stamp.when, sample.seconds)) {
                csv += WindowCsvLine(*closed);
                // A long log's many windows go out as they come, a piece at a time.
                if (csv.size() >= (1u << 20)) Write();
            }
        }
        if (hdr) hdr->Add(sample.stamp.when, sample.seconds, hdrText);
    }
    void Finish() {
        if (windows)
            if (std::optional<WindowFigures> closed = windows->Finish()) csv += WindowCsvLine(*closed);
        if (hdr) hdr->Finish(hdrText);
    }
    void Write() {
        std::fputs(csv.c_str(), out);
        csv.clear();
    }
};

// One --open: its log and what was made of it.
struct OpenedLog {
    LogChoice choice;
    std::string name;  // as the texts say it
    std::vector<RunSummaryOfLog> runs;
    std::optional<RunReport> whole;  // all the runs as one, for a comparison
    std::size_t runsInLog = 0;
};

std::string FileSystemOf(const LogRun& run, const std::string& logName) {
    if (run.noted) return run.fileSystem;
    if (logName == "-") return "file system not known: standard input has no runs file beside it";
    return "file system not known: no " + logName + ".runs.txt beside the log";
}

// What the log tells of a run, as a terminal run's facts.
RunFacts FactsOf(const LogRun& run, const std::string& logName, Sample lastSeconds) {
    RunFacts facts;
    facts.sizeKilobytes = run.sizeKilobytes;
    facts.folder = run.folder;
    facts.fileSystem.error = FileSystemOf(run, logName);
    facts.sync = run.sync;
    facts.unbuffered = run.writes.find("one system call per 16-byte write") != std::string::npos;
    // From the first sample's time to the last's end; the log's times are to the millisecond.
    facts.wallSeconds =
        std::chrono::duration<double>(run.last - run.first).count() + static_cast<double>(lastSeconds);
    return facts;
}

// Tallies the runs of one log as the reader hands them on.
class LogTally : public LogSink {
public:
    LogTally(const LogReader& reader, OpenedLog& log, bool whole, double stallFloor, SampleExports* exports)
        : reader_(reader), log_(log), whole_(whole), exports_(exports) {
        tally_.SetStallFloor(stallFloor);
        wholeTally_.SetStallFloor(stallFloor);
    }

    void BeginRun(const LogRun& run, std::size_t index) override {
        (void)run;
        EndRun();
        index_ = index;
        taking_ = log_.choice.run == 0 || log_.choice.run == index + 1;
        if (taking_) {
            tally_.Clear();
            stalls_.clear();
            windows_.clear();
            worst_.clear();
            for (std::chrono::milliseconds length : kWorstWindowLengths) {
                windows_.emplace_back(length);
                worst_.push_back({length, {}});
            }
        }
    }

    void Take(const SampleRecord& record) override {
        // The log holds each sample with its file's delete: judged as the run
        // judged it, right after the sample.
        if (whole_) {
            wholeTally_.Judge(record.sample);
            wholeTally_.NoteDelete(record.sample);
            wholeLast_ = record.sample.seconds;
        }
        if (!taking_) return;
        const JudgedSample judged = tally_.Judge(record.sample);
        tally_.NoteDelete(record.sample);
        if (judged.IsStall() && stalls_.size() < kStallsListed) stalls_.push_back(judged);
        last_ = record.sample.seconds;
        for (std::size_t i = 0; i < windows_.size(); ++i) {
            if (std::optional<WindowFigures> closed =
                    windows_[i].Add(record.sample.stamp.when, record.sample.seconds))
                worst_[i].worst.Take(*closed);
        }
        if (exports_) exports_->Take(record.sample);
    }

    // After the log's last sample.
    void End() {
        EndRun();
        if (!whole_ || reader_.Runs().empty()) return;
        const std::vector<LogRun>& runs = reader_.Runs();
        if (log_.choice.run != 0) {
            for (const RunSummaryOfLog& summary : log_.runs)
                if (summary.place == log_.choice.run) log_.whole = summary.report;
            return;
        }
        LogRun all = runs.front();
        all.last = runs.back().last;
        all.samples = reader_.Samples();
        log_.whole = ReportOf(wholeTally_, FactsOf(all, log_.choice.path.string(), wholeLast_), true);
    }

private:
    void EndRun() {
        if (!taking_) return;
        taking_ = false;
        const LogRun& run = reader_.Runs()[index_];
        RunSummaryOfLog summary;
        summary.run = run;
        summary.place = index_ + 1;
        summary.report = ReportOf(tally_, FactsOf(run, log_.choice.path.string(), last_), true);
        summary.stalls = std::move(stalls_);
        stalls_.clear();
        for (std::size_t i = 0; i < windows_.size(); ++i) {
            if (std::optional<WindowFigures> closed = windows_[i].Finish()) worst_[i].worst.Take(*closed);
        }
        summary.worst = std::move(worst_);
        worst_.clear();
        log_.runs.push_back(std::move(summary));
    }

    const LogReader& reader_;
    OpenedLog& log_;
    bool whole_;
    std::size_t index_ = 0;
    bool taking_ = false;
    RunTally tally_;
    std::vector<JudgedSample> stalls_;
    std::vector<WindowPercentiles> windows_;
    std::vector<WorstOfLength> worst_;
    SampleExports* exports_;
    Sample last_ = 0;
    RunTally wholeTally_;
    Sample wholeLast_ = 0;
};

// "run 2 (2 of 3 in /x/log.csv, from line 1002)"
std::string RunHeading(const OpenedLog& log, const RunSummaryOfLog& summary, std::size_t runsInLog) {
    return "run " + DecimalText(summary.run.run) + " (" + DecimalText(static_cast<long long>(summary.place)) +
           " of " + DecimalText(static_cast<long long>(runsInLog)) + " in " + log.name + ", from line " +
           DecimalText(summary.run.firstLine) + ")";
}

// "103.4 × p25, asleep"
std::string StallWords(const JudgedSample& stall, const TerminalStyle& style) {
    return RuleSideText(stall.TimesReference(), kStallFactor, style.Number()) + " \xC3\x97 p25, " +
           std::string(CauseText(CauseOf(stall)));
}

std::string StallsText(const RunSummaryOfLog& summary, const TerminalStyle& style) {
    if (summary.stalls.empty()) return {};
    std::string text = "stalls in the order taken:\n";
    for (const JudgedSample& stall : summary.stalls) {
        text += "  " + TimeOfDayText(stall.sample.stamp.when) + "  sample " +
                DecimalText(stall.sample.stamp.number) + "  " + DurationIn(stall.sample.seconds, style) +
                "  " + StallWords(stall, style) + "\n";
        if (const OtherWriters* others = stall.Others())
            text += "    around it: " + OthersText(*others, style.Number()) + "\n";
    }
    if (summary.report.stalls > static_cast<long long>(summary.stalls.size())) {
        text += "  and " +
                Counted(summary.report.stalls - static_cast<long long>(summary.stalls.size()), "stall",
                        "stalls") +
                " more\n";
    }
    return style.Signs(std::move(text));
}

// "10 s", "1 min"
std::string WindowLengthText(std::chrono::milliseconds length) {
    if (length.count() % 60000 == 0) return DecimalText(length.count() / 60000) + " min";
    return DecimalText(length.count() / 1000) + " s";
}

// "worst p99 over 10 s: 14:03:10–14:03:20, 48 ms (2012 samples)", a line
// for each percentile and length.
std::string WorstWindowsText(const RunSummaryOfLog& summary, const TerminalStyle& style) {
    std::string text;
    for (const WorstOfLength& of : summary.worst) {
        for (const auto& [name, worst, figure] :
             {std::tuple{"p99", &of.worst.P99(), &WindowFigures::p99},
              std::tuple{"p99.9", &of.worst.P999(), &WindowFigures::p999}}) {
            if (!*worst) continue;
            const WindowFigures& window = **worst;
            // The windows begin and end at whole seconds.
            text += std::string("worst ") + name + " over " + WindowLengthText(of.length) + ": " +
                    TimeOfDayText(window.start).substr(0, 8) + (style.unicode ? "\xE2\x80\x93" : "-") +
                    TimeOfDayText(window.end).substr(0, 8) + ", " + DurationIn(window.*figure, style) + " (" +
                    Counted(window.count, "sample", "samples") + ")\n";
        }
    }
    return style.Signs(std::move(text));
}

Json WorstWindowsJson(const RunSummaryOfLog& summary) {
    Json list = Json::array();
    for (const WorstOfLength& of : summary.worst) {
        Json one = Json::object();
        one["window_seconds"] = static_cast<long long>(of.length.count() / 1000);
        for (const auto& [name, worst, figure] :
             {std::tuple{"p99", &of.worst.P99(), &WindowFigures::p99},
              std::tuple{"p99.9", &of.worst.P999(), &WindowFigures::p999}}) {
            if (!*worst) {
                one[name] = nullptr;
                continue;
            }
            const WindowFigures& window = **worst;
            one[name] = Json{{"start", LocalTimeText(window.start)},
                             {"end", LocalTimeText(window.end)},
                             {"count", window.count},
                             {"seconds", JsonSample(window.*figure)}};
        }
        list.push_back(std::move(one));
    }
    return list;
}

// The run's summary as a terminal run's JSON, with what the log adds.
Json RunJson(const OpenedLog& log, const RunSummaryOfLog& summary) {
    Json json = SummaryValue(summary.report);
    // The file system is the runs file's text alone, not a lookup made now.
    json["file_system"] = summary.run.noted ? Json{{"text", summary.run.fileSystem}} : Json(nullptr);
    json["log"] = log.choice.path.native();
    json["run"] = summary.run.run;
    json["place"] = static_cast<long long>(summary.place);
    json["first_line"] = summary.run.firstLine;
    json["writes"] = summary.run.noted ? Json(summary.run.writes) : Json(nullptr);
    Json stalls = Json::array();
    for (const JudgedSample& stall : summary.stalls) {
        Json one = Json::object();
        one["time"] = LocalTimeText(stall.sample.stamp.when);
        one["sample"] = stall.sample.stamp.number;
        one["seconds"] = JsonSample(stall.sample.seconds);
        one["times_reference"] = stall.TimesReference();
        one["cause"] = std::string(CauseText(CauseOf(stall)));
        stalls.push_back(std::move(one));
    }
    json["stalls_in_order"] = std::move(stalls);
    json["stalls_not_in_order"] = summary.report.stalls - static_cast<long long>(summary.stalls.size());
    json["worst_windows"] = WorstWindowsJson(summary);
    return json;
}

// "/x/a.csv, run 1 of 2 (/var/tmp)", "/x/a.csv, all 3 runs".
std::string SideName(const OpenedLog& log) {
    if (log.choice.run != 0 || log.runs.size() == 1) {
        const RunSummaryOfLog& summary = log.runs.front();
        return log.name + ", run " + DecimalText(summary.run.run) + " (" +
               DecimalText(static_cast<long long>(summary.place)) + " in the log), " +
               summary.run.folder.string();
    }
    return log.name + ", all " + DecimalText(static_cast<long long>(log.runs.size())) + " runs as one";
}

}  // namespace

int SummariseLogs(const Options& options, std::FILE* out, std::FILE* err) {
    const bool comparing = options.open.size() == 2;
    // --percentiles and --hdr: of the one log's samples, as the summary takes them.
    SampleExports exports;
    exports.out = out;
    if (options.percentiles) {
        exports.windows.emplace(*options.percentiles);
        exports.csv = WindowCsvHeader();
    }
    if (!options.hdrPath.empty()) exports.hdr.emplace(HdrUnit::Nanoseconds);
    const bool exporting = exports.windows || exports.hdr;
    std::vector<OpenedLog> logs;
    for (const std::filesystem::path& named : options.open) {
        OpenedLog log;
        log.choice = ChooseLogRun(named);
        log.name = log.choice.path == "-" ? std::string("standard input") : log.choice.path.string();
        LogReader reader;
        if (std::optional<std::string> openError = reader.Open(log.choice.path)) {
            Say(err, *openError);
            return kExitBadUsage;
        }
        LogTally tally(reader, log, comparing, options.stallFloor, exporting ? &exports : nullptr);
        // A long read says how far it has come, where a person sees it.
        const bool progress = ::isatty(::fileno(err)) && reader.TotalBytes().value_or(0) > (64u << 20);
        auto lastProgress = std::chrono::steady_clock::now();
        while (!reader.AtEnd()) {
            if (std::optional<std::string> readError = reader.ReadSome(tally)) {
                if (progress) std::fputs("\n", err);
                Say(err, *readError);
                return kExitRunError;
            }
            if (progress && std::chrono::steady_clock::now() - lastProgress >= std::chrono::seconds(1)) {
                lastProgress = std::chrono::steady_clock::now();
                const double share =
                    static_cast<double>(reader.BytesRead()) / static_cast<double>(*reader.TotalBytes());
                std::fprintf(err, "\rzarvel: reading %s: %d %%", log.name.c_str(),
                             static_cast<int>(std::min(share, 1.0) * 100));
                std::fflush(err);
            }
        }
        if (progress) {
            std::fputs("\r\x1b[K", err);
            std::fflush(err);
        }
        if (std::optional<std::string> finishError = reader.Finish(tally)) {
            Say(err, *finishError);
            return kExitBadUsage;
        }
        tally.End();
        log.runsInLog = reader.Runs().size();
        for (const std::string& warning : reader.Warnings()) Say(err, warning);
        if (log.choice.run > reader.Runs().size()) {
            Say(err, "The log " + log.name + " has " +
                         Counted(static_cast<long long>(reader.Runs().size()), "run", "runs") +
                         ", not a run " + DecimalText(static_cast<long long>(log.choice.run)) +
                         ": FILE#N takes the N-th run in FILE, from 1.");
            return kExitBadUsage;
        }
        logs.push_back(std::move(log));
    }
    if (exporting) {
        exports.Finish();
        if (exports.hdr) {
            if (std::optional<std::string> saveError = SaveFile(options.hdrPath, exports.hdrText)) {
                Say(err, *saveError);
                return kExitRunError;
            }
        }
        if (exports.windows) {
            exports.Write();
            std::fflush(out);
            return kExitDone;
        }
    }

    const TerminalStyle style = StyleOfLocale();
    std::string text;
    if (options.json) {
        Json json = Json::object();
        json["logs"] = Json::array();
        for (const OpenedLog& log : logs) {
            Json one = Json::object();
            one["log"] = log.choice.path.native();
            one["chosen_run"] = log.choice.run ? Json(static_cast<long long>(log.choice.run)) : Json(nullptr);
            one["runs"] = Json::array();
            for (const RunSummaryOfLog& summary : log.runs) one["runs"].push_back(RunJson(log, summary));
            json["logs"].push_back(std::move(one));
        }
        if (comparing) {
            json["compared"] = ComparisonValue(CompareRuns(*logs[0].whole, *logs[1].whole), SideName(logs[0]),
                                               SideName(logs[1]));
        }
        text = JsonText(json) + "\n";
    } else {
        for (const OpenedLog& log : logs) {
            for (const RunSummaryOfLog& summary : log.runs) {
                if (!text.empty()) text += "\n";
                text += "=== " + RunHeading(log, summary, log.runsInLog) + " ===\n";
                text += SummaryText(summary.report, style);
                text += WorstWindowsText(summary, style);
                text += StallsText(summary, style);
            }
        }
        if (comparing) {
            text += "\n" + ComparisonText(CompareRuns(*logs[0].whole, *logs[1].whole), SideName(logs[0]),
                                          SideName(logs[1]), style);
        }
    }
    std::fputs(text.c_str(), out);
    std::fflush(out);
    return kExitDone;
}

}  // namespace zarvel
