#include "report/largest_table.h"

#include <chrono>

#include "base/decimal_text.h"
#include "base/duration_text.h"
#include "base/number_text.h"
#include "engine/tally/sleep_reason.h"
#include "report/log_format.h"
#include "report/others_text.h"
#include "report/sample_log.h"

namespace zarvel {
namespace {

// "22.2": the sample over its reference to a tenth, the same in every locale
// but for the point; "9.99" for 9.986, which is below the stall factor.
std::string TimesReferenceText(const JudgedSample& judged, std::string_view decimalPoint) {
    return RuleSideText(judged.TimesReference(), kStallFactor, {decimalPoint});
}

double SecondsSinceEpoch(std::chrono::system_clock::time_point when) {
    return std::chrono::duration<double>(when.time_since_epoch()).count();
}

std::string TimeShown(const JudgedSample& j, std::string_view) { return TimeOfDayText(j.sample.stamp.when); }
std::string RunShown(const JudgedSample& j, std::string_view) { return DecimalText(j.sample.stamp.run); }
std::string NumberShown(const JudgedSample& j, std::string_view) {
    return DecimalText(j.sample.stamp.number);
}
std::string StallShown(const JudgedSample& j, std::string_view) { return j.IsStall() ? "stall" : ""; }
std::string CauseShown(const JudgedSample& j, std::string_view) {
    return j.IsStall() ? std::string(CauseText(CauseOf(j))) : std::string();
}
std::string CauseCsv(const JudgedSample& j) { return CauseShown(j, "."); }
double CauseKey(const JudgedSample& j) { return j.IsStall() ? static_cast<double>(CauseOf(j)) : -1.0; }
// An asleep stall's reason and its evidence; none for any other sample.
std::string ReasonShown(const JudgedSample& j, std::string_view) {
    return std::string(ReasonText(j.sample.stamp.reason));
}
std::string ReasonCsv(const JudgedSample& j) { return std::string(ReasonId(j.sample.stamp.reason)); }
double ReasonKey(const JudgedSample& j) {
    return j.sample.stamp.reason == SleepReason::None ? -1.0 : static_cast<double>(j.sample.stamp.reason);
}
std::string EvidenceShown(const JudgedSample& j, std::string_view) { return std::string(j.Evidence()); }
std::string EvidenceCsv(const JudgedSample& j) { return CsvCell(j.Evidence()); }
// Who else was writing around a stall; none for a sample without. It sorts
// by the bytes of the largest other writer.
std::string OthersShown(const JudgedSample& j, std::string_view point) {
    return j.Others() ? OthersText(*j.Others(), {point}) : std::string();
}
std::string OthersCsv(const JudgedSample& j) {
    return j.Others() ? CsvCell(OthersText(*j.Others())) : std::string();
}
double OthersKey(const JudgedSample& j) {
    if (!j.Others()) return -1.0;
    return j.Others()->writers.empty() ? 0.0 : static_cast<double>(j.Others()->writers.front().writeBytes);
}

// The parts of a sample's time; a part that was not measured has no text and
// sorts first.
template <std::size_t Part>  // in the order of SampleSplit::MeasuredParts
struct PartColumn {
    static std::optional<float> Of(const JudgedSample& j) {
        return j.sample.stamp.split.MeasuredParts()[Part];
    }
    static double Key(const JudgedSample& j) { return Of(j) ? *Of(j) : -1.0; }
    static std::string Shown(const JudgedSample& j, std::string_view point) {
        return Of(j) ? DurationText(*Of(j), point) : std::string();
    }
    static std::string Copied(const JudgedSample& j, std::string_view point) {
        return Of(j) ? ShortestText(*Of(j), {point}) : std::string();
    }
    static std::string Csv(const JudgedSample& j) { return Of(j) ? SampleText(*Of(j)) : std::string(); }
};
// The phases of a sample and its delete, in the same way: open, write,
// flush, close, delete.
std::optional<float> PhaseOf(const JudgedSample& j, std::size_t phase) {
    const SampleStamp& stamp = j.sample.stamp;
    return phase < kPhaseNames.size() ? MeasuredPhases(stamp)[phase] : MeasuredDelete(stamp);
}
template <std::size_t Phase>
struct PhaseColumn {
    static double Key(const JudgedSample& j) { return PhaseOf(j, Phase).value_or(-1.0f); }
    static std::string Shown(const JudgedSample& j, std::string_view point) {
        const std::optional<float> seconds = PhaseOf(j, Phase);
        return seconds ? DurationText(*seconds, point) : std::string();
    }
    static std::string Copied(const JudgedSample& j, std::string_view point) {
        const std::optional<float> seconds = PhaseOf(j, Phase);
        return seconds ? ShortestText(*seconds, {point}) : std::string();
    }
    static std::string Csv(const JudgedSample& j) {
        const std::optional<float> seconds = PhaseOf(j, Phase);
        return seconds ? SampleText(*seconds) : std::string();
    }
};

using WorkingColumn = PartColumn<0>;
using WaitingColumn = PartColumn<1>;
using AsleepColumn = PartColumn<2>;

constexpr LargestColumn kColumns[] = {
    {"Time of day", "Time", "time", false,
     [](const JudgedSample& j) { return SecondsSinceEpoch(j.sample.stamp.when); }, TimeShown, TimeShown,
     [](const JudgedSample& j) { return LocalTimeText(j.sample.stamp.when); }},
    {"Run", "Run", "run", true, [](const JudgedSample& j) { return static_cast<double>(j.sample.stamp.run); },
     RunShown, RunShown, [](const JudgedSample& j) { return DecimalText(j.sample.stamp.run); }},
    {"Sample", "Sample", "sample", true,
     [](const JudgedSample& j) { return static_cast<double>(j.sample.stamp.number); }, NumberShown,
     NumberShown, [](const JudgedSample& j) { return DecimalText(j.sample.stamp.number); }},
    {"Value", "Seconds", "seconds", true,
     [](const JudgedSample& j) { return static_cast<double>(j.sample.seconds); },
     [](const JudgedSample& j, std::string_view point) { return DurationText(j.sample.seconds, point); },
     [](const JudgedSample& j, std::string_view point) { return ShortestText(j.sample.seconds, {point}); },
     [](const JudgedSample& j) { return SampleText(j.sample.seconds); }},
    {"p25 then", "p25 (seconds)", "reference_seconds", true,
     [](const JudgedSample& j) { return j.reference; },
     [](const JudgedSample& j, std::string_view point) { return DurationText(j.reference, point); },
     [](const JudgedSample& j, std::string_view point) { return ShortestOfWidened(j.reference, {point}); },
     [](const JudgedSample& j) { return ShortestOfWidened(j.reference); }},
    {"× p25", "Times p25", "times_reference", true, [](const JudgedSample& j) { return j.TimesReference(); },
     TimesReferenceText,
     [](const JudgedSample& j, std::string_view point) { return ShortestText(j.TimesReference(), {point}); },
     [](const JudgedSample& j) { return ShortestText(j.TimesReference()); }},
    {"Stall", "Stall", "stall", false, [](const JudgedSample& j) { return j.IsStall() ? 1.0 : 0.0; },
     StallShown, StallShown, [](const JudgedSample& j) { return std::string(j.IsStall() ? "yes" : "no"); }},
    {"Cause", "Cause", "cause", false, CauseKey, CauseShown, CauseShown, CauseCsv},
    {"Working", "Working (seconds)", "cpu_seconds", true, WorkingColumn::Key, WorkingColumn::Shown,
     WorkingColumn::Copied, WorkingColumn::Csv},
    {"Waiting for a CPU", "Waiting for a CPU (seconds)", "cpu_wait_seconds", true, WaitingColumn::Key,
     WaitingColumn::Shown, WaitingColumn::Copied, WaitingColumn::Csv},
    {"Asleep", "Asleep (seconds)", "asleep_seconds", true, AsleepColumn::Key, AsleepColumn::Shown,
     AsleepColumn::Copied, AsleepColumn::Csv},
    {"Open", "Open (seconds)", "open_seconds", true, PhaseColumn<0>::Key, PhaseColumn<0>::Shown,
     PhaseColumn<0>::Copied, PhaseColumn<0>::Csv},
    {"Write", "Write (seconds)", "write_seconds", true, PhaseColumn<1>::Key, PhaseColumn<1>::Shown,
     PhaseColumn<1>::Copied, PhaseColumn<1>::Csv},
    {"Flush", "Flush (seconds)", "flush_seconds", true, PhaseColumn<2>::Key, PhaseColumn<2>::Shown,
     PhaseColumn<2>::Copied, PhaseColumn<2>::Csv},
    {"Close", "Close (seconds)", "close_seconds", true, PhaseColumn<3>::Key, PhaseColumn<3>::Shown,
     PhaseColumn<3>::Copied, PhaseColumn<3>::Csv},
    {"Delete", "Delete (seconds)", "delete_seconds", true, PhaseColumn<4>::Key, PhaseColumn<4>::Shown,
     PhaseColumn<4>::Copied, PhaseColumn<4>::Csv},
    {"Asleep for", "Asleep for", "reason", false, ReasonKey, ReasonShown, ReasonShown, ReasonCsv},
    {"Evidence", "Evidence", "evidence", false, ReasonKey, EvidenceShown, EvidenceShown, EvidenceCsv},
    {"Others writing", "Others writing", "others", false, OthersKey, OthersShown, OthersShown, OthersCsv},
};

// The titles' row and then one row for each sample, `separator` between the
// cells: `title(column)` and `cell(column, sample)`.
template <typename Title, typename Cell>
std::string TableOf(std::span<const JudgedSample> samples, char separator, Title title, Cell cell) {
    std::string table;
    auto row = [&](auto cellOf) {
        bool first = true;
        for (const LargestColumn& column : kColumns) {
            if (!first) table += separator;
            first = false;
            table += cellOf(column);
        }
        table += '\n';
    };
    row(title);
    for (const JudgedSample& judged : samples) {
        row([&](const LargestColumn& column) { return cell(column, judged); });
    }
    return table;
}

}  // namespace

std::span<const LargestColumn> LargestColumns() { return kColumns; }

std::string LargestCsv(std::span<const JudgedSample> samples) {
    return TableOf(
        samples, ',', [](const LargestColumn& column) { return column.csvName; },
        [](const LargestColumn& column, const JudgedSample& judged) { return column.csv(judged); });
}

std::string LargestText(std::span<const JudgedSample> samples, std::string_view decimalPoint) {
    return TableOf(
        samples, '\t', [](const LargestColumn& column) { return column.copyTitle; },
        [&](const LargestColumn& column, const JudgedSample& judged) {
            return column.copied(judged, decimalPoint);
        });
}

}  // namespace zarvel
