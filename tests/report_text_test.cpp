#include "report/report_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "base/decimal_text.h"
#include "base/local_time.h"
#include "engine/tally/run_tally.h"
#include "report/terminal_report.h"
#include "report/text_style.h"

namespace zarvel {
namespace {

constexpr float kMs = 0.0009765625f;  // 2^-10 s

// `quiet` samples of 1 ms and then one of each of `stalls` (seconds), each
// split in full, most of it asleep, judged with `floor`.
RunReport ReportOfRun(int quiet, std::initializer_list<float> stalls, double floor = kDefaultStallFloor) {
    RunTally tally;
    tally.SetStallFloor(floor);
    long long number = 0;
    const auto take = [&](float seconds) {
        StampedSample sample{seconds, {}};
        sample.stamp.run = 1;
        sample.stamp.number = ++number;
        sample.stamp.split = {seconds / 8, 0, seconds * 7 / 8, SplitKind::Full};
        EXPECT_EQ(tally.Take(sample), std::nullopt);
    };
    for (int i = 0; i < quiet; ++i) take(1 * kMs);
    for (float seconds : stalls) take(seconds);
    RunFacts facts;
    facts.folder = "/var/tmp";
    facts.fileSystem.error = "not looked up";
    facts.outcome.ended = EndReason::Count;
    return ReportOf(tally, facts);
}

bool IsAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

TEST(StallsLine, CountsInTheStylesNumbersAndSigns) {
    struct Case {
        const char* what;
        RunReport report;
        TextStyle style;
        std::string line;
    };
    const Case cases[] = {
        {"none", ReportOfRun(5, {}), {}, "0 stalls \xE2\x89\xA5 10 \xC3\x97 p25 and \xE2\x89\xA5 1 ms"},
        {"one", ReportOfRun(9, {20 * kMs}), {}, "1 stall \xE2\x89\xA5 10 \xC3\x97 p25 and \xE2\x89\xA5 1 ms"},
        {"two",
         ReportOfRun(9, {20 * kMs, 30 * kMs}),
         {},
         "2 stalls \xE2\x89\xA5 10 \xC3\x97 p25 and \xE2\x89\xA5 1 ms"},
        {"ASCII", ReportOfRun(9, {20 * kMs}), {".", false, {}}, "1 stall >= 10 x p25 and >= 1 ms"},
        {"grouped",
         ReportOfRun(9, {20 * kMs}),
         {",", true, [](long long) { return std::string("one"); }},
         "one stall \xE2\x89\xA5 10 \xC3\x97 p25 and \xE2\x89\xA5 1 ms"},
    };
    for (const Case& c : cases) EXPECT_EQ(StallsLine(c.report, c.style), c.line) << c.what;
}

// The floor is said as the run was judged with it, in the style's point and
// signs; a run without a floor says none.
TEST(StallsLine, SaysTheFloorTheRunWasJudgedWith) {
    struct Case {
        const char* what;
        double floor;
        TextStyle style;
        std::string line;
    };
    const Case cases[] = {
        {"no floor", 0.0, {}, "1 stall \xE2\x89\xA5 10 \xC3\x97 p25"},
        {"half a millisecond, German",
         0.0005,
         {",", true, {}},
         "1 stall \xE2\x89\xA5 10 \xC3\x97 p25 and \xE2\x89\xA5 500 \xC2\xB5s"},
        {"1.5 ms, German",
         0.0015,
         {",", true, {}},
         "1 stall \xE2\x89\xA5 10 \xC3\x97 p25 and \xE2\x89\xA5 1,5 ms"},
        {"microseconds in ASCII", 0.0005, {".", false, {}}, "1 stall >= 10 x p25 and >= 500 us"},
        {"a floor above the stall", 0.05, {}, "0 stalls \xE2\x89\xA5 10 \xC3\x97 p25 and \xE2\x89\xA5 50 ms"},
    };
    for (const Case& c : cases) {
        const RunReport report = ReportOfRun(9, {20 * kMs}, c.floor);
        EXPECT_EQ(report.stallFloor, c.floor) << c.what;
        EXPECT_EQ(StallsLine(report, c.style), c.line) << c.what;
    }
    const RunReport none = ReportOfRun(9, {20 * kMs}, 0.0);
    EXPECT_EQ(StallsHeading(none, {}),
              "All 10 samples since Start; the 1 in bold is a stall, at least 10 \xC3\x97 the run's 25th "
              "percentile when it was taken.");
}

// The heading over the largest samples, for none, one and more stalls among
// them, and the run's stalls beyond them.
TEST(StallsHeading, SaysHowManyOfTheLargestAreStallsInTheRightNumber) {
    const std::string rule =
        "at least 10 \xC3\x97 the run's 25th percentile when it was taken and at least 1 ms";
    struct Case {
        const char* what;
        RunReport report;
        std::string heading;
    };
    const Case cases[] = {
        {"no sample", ReportOfRun(0, {}), "No samples yet"},
        {"one sample", ReportOfRun(1, {}), "All 1 sample since Start; none is a stall (" + rule + ")."},
        {"no stall", ReportOfRun(5, {}), "All 5 samples since Start; none is a stall (" + rule + ")."},
        {"one stall", ReportOfRun(9, {20 * kMs}),
         "All 10 samples since Start; the 1 in bold is a stall, " + rule + "."},
        {"two stalls", ReportOfRun(9, {20 * kMs, 30 * kMs}),
         "All 11 samples since Start; the 2 in bold are stalls, " + rule + "."},
        {"more than kept", ReportOfRun(200, {20 * kMs}),
         "The 100 largest of 201 samples since Start; the 1 in bold is a stall, " + rule + "."},
    };
    for (const Case& c : cases) EXPECT_EQ(StallsHeading(c.report, {}), c.heading) << c.what;

    // Stalls of the run that are no longer among the largest are counted apart.
    RunReport beyond = ReportOfRun(9, {20 * kMs, 30 * kMs});
    beyond.stalls = 3;
    EXPECT_EQ(StallsHeading(beyond, {}),
              "All 11 samples since Start; the 2 in bold are stalls, " + rule + " (3 stalls in the run).");
    // One stall of the run, no longer among the largest kept.
    RunReport gone = ReportOfRun(9, {20 * kMs});
    gone.largest.erase(gone.largest.begin());
    EXPECT_EQ(StallsHeading(gone, {}), "The 9 largest of 10 samples since Start; none is a stall (" + rule +
                                           ") (1 stall in the run).");
    // A span of a run is not the run: its heading says which samples it has.
    EXPECT_EQ(StallsHeading(gone, {}, "in the span 22:06:21.6 to 22:06:23.6", "the span"),
              "The 9 largest of 10 samples in the span 22:06:21.6 to 22:06:23.6; none is a stall (" + rule +
                  ") (1 stall in the span).");
}

// Stalls… lists every stall, beyond the largest samples kept, and says how
// many stalls its list could not hold.
TEST(StallsHeading, CountsEveryListedStallAndThoseBeyondTheList) {
    const std::string rule =
        "at least 10 \xC3\x97 the run's 25th percentile when it was taken and at least 1 ms";
    RunTally tally;
    long long number = 0;
    const auto take = [&](float seconds) {
        StampedSample sample{seconds, {}};
        sample.stamp.run = 1;
        sample.stamp.number = ++number;
        EXPECT_EQ(tally.Take(sample), std::nullopt);
    };
    for (int i = 0; i < 1000; ++i) take(1 * kMs);
    for (int i = 0; i < 150; ++i) take(static_cast<float>(20 + i) * kMs);
    RunReport report = ReportOf(tally);
    ASSERT_EQ(report.stalls, 150);
    EXPECT_EQ(report.Listed(), 150);
    EXPECT_EQ(report.ListedStalls(), 150);
    EXPECT_EQ(StallsHeading(report, {}),
              "Every stall and the largest samples, 150 of 1150 samples since Start; "
              "the 150 in bold are stalls, " +
                  rule + ".");
    // A run with more stalls than the list holds.
    report.stalls += 7;
    report.notListed = 7;
    EXPECT_EQ(
        StallsHeading(report, {}),
        "Every stall and the largest samples, 150 of 1150 samples since Start; the 150 in bold are stalls, " +
            rule + " (157 stalls in the run); the list holds the first " +
            DecimalText(static_cast<long long>(StallWatch::kListed)) + " stalls, 7 more are not listed.");
}

TEST(CaptionAndTitle, RenderTheReportsFigures) {
    const RunReport report = ReportOfRun(9, {20 * kMs});
    EXPECT_EQ(CaptionFigures(report, {}, false),
              "Since Start: 10 samples \xC2\xB7 min 977 \xC2\xB5s \xC2\xB7 median 980 \xC2\xB5s \xC2\xB7 p99 "
              "19.5 ms \xC2\xB7 max 19.5 ms");
    EXPECT_TRUE(
        CaptionFigures(report, {}, true)
            .ends_with("max 19.5 ms at " + TimeOfDayText(report.Largest()->sample.stamp.when).substr(0, 10)))
        << CaptionFigures(report, {}, true);
    // Its asleep stall read no evidence: unexplained.
    EXPECT_EQ(CaptionStalls(report, {",", true, {}}),
              "1 stall \xE2\x89\xA5 10 \xC3\x97 p25 and \xE2\x89\xA5 1 ms, asleep, unexplained \xC2\xB7 "
              "time 13 % "
              "working, 0 % waiting for a CPU, "
              "87 % asleep");
    EXPECT_EQ(DistributionTitle(report, {",", true, {}}),
              "Distribution of the write times since Start \xC2\xB7 10 samples \xC2\xB7 median 980 \xC2\xB5s "
              "\xC2\xB7 p99 19,5 ms");
    const RunReport none = ReportOfRun(0, {});
    EXPECT_EQ(CaptionFigures(none, {}, true), "Since Start: no samples");
    EXPECT_EQ(CaptionStalls(none, {}), "");
    EXPECT_EQ(DistributionTitle(none, {}), "No samples yet");
    EXPECT_EQ(
        DistributionTitle(report, {}, "in the span 22:06:21.6 to 22:06:23.6")
            .starts_with("Distribution of the write times in the span 22:06:21.6 to 22:06:23.6 \xC2\xB7 10 "
                         "samples"),
        true);
}

// The caption says each count once: the stalls, then their causes, the
// asleep ones with their reasons; "all" for a cause or a reason that holds
// every one. The terminal's line of reasons keeps its counts.
TEST(CaptionAndTitle, TheCaptionSaysEachCountOnce) {
    using Counts = std::vector<std::pair<StallCause, long long>>;
    using ByReason = std::vector<std::pair<SleepReason, long long>>;
    const struct {
        long long stalls;
        Counts causes;
        ByReason reasons;
        const char* after;  // what follows "N stalls ≥ 10 × p25 and ≥ 1 ms"
    } cases[] = {
        {10, {{StallCause::Asleep, 10}}, {{SleepReason::Server, 10}}, ", all asleep, waiting for the server"},
        {10,
         {{StallCause::Asleep, 10}},
         {{SleepReason::Device, 7}, {SleepReason::Journal, 3}},
         ", all asleep: 7 the disk, 3 the journal"},
        {10, {{StallCause::Asleep, 10}}, {{SleepReason::Unexplained, 10}}, ", all asleep, unexplained"},
        {10, {{StallCause::Asleep, 10}}, {}, ", all asleep"},
        {1, {{StallCause::Asleep, 1}}, {{SleepReason::Writeback, 1}}, ", asleep, waiting for write-back"},
        {4, {{StallCause::Working, 4}}, {}, ", all working"},
        {12,
         {{StallCause::Asleep, 9}, {StallCause::Working, 3}},
         {{SleepReason::Journal, 2}, {SleepReason::Device, 7}},
         ": 9 asleep (7 the disk, 2 the journal), 3 working"},
        {12,
         {{StallCause::Working, 3}, {StallCause::Asleep, 9}},
         {{SleepReason::Memory, 9}},
         ": 9 asleep (waiting for memory), 3 working"},
        {5,
         {{StallCause::Working, 2}, {StallCause::WaitingForCpu, 3}},
         {},
         ": 3 waiting for a CPU, 2 working"},
        {0, {}, {}, ""},
    };
    for (const auto& c : cases) {
        RunReport report = ReportOfRun(100, {20 * kMs});
        report.stalls = c.stalls;
        report.stallsByCause = {};
        for (auto [cause, count] : c.causes) report.stallsByCause[static_cast<std::size_t>(cause)] = count;
        report.stallsByReason = {};
        for (auto [reason, count] : c.reasons)
            report.stallsByReason[static_cast<std::size_t>(reason)] = count;
        const std::string stalls = StallsLine(report, {});
        const std::string caption = CaptionStalls(report, {});
        EXPECT_TRUE(caption.starts_with(stalls + c.after + " \xC2\xB7 time ")) << caption;
    }
}

// The terminal's line of the asleep stalls by reason, largest count first;
// none when no stall was asleep.
TEST(CaptionAndTitle, TheAsleepLineCountsTheReasons) {
    RunReport report = ReportOfRun(100, {20 * kMs});
    report.stalls = 12;
    report.stallsByCause = {};
    report.stallsByCause[static_cast<std::size_t>(StallCause::Asleep)] = 9;
    report.stallsByCause[static_cast<std::size_t>(StallCause::Working)] = 3;
    report.stallsByReason = {};
    report.stallsByReason[static_cast<std::size_t>(SleepReason::Journal)] = 2;
    report.stallsByReason[static_cast<std::size_t>(SleepReason::Device)] = 7;
    EXPECT_EQ(AsleepLine(report, {}), "9 asleep: 7 the disk, 2 the journal");
    report.stallsByCause[static_cast<std::size_t>(StallCause::Asleep)] = 0;
    report.stallsByReason = {};
    EXPECT_EQ(AsleepLine(report, {}), "");
}

// In ASCII every line the terminal prints is ASCII, the largest samples'
// split included; in unicode the signs are µs, ≥, × and ·.
TEST(TerminalStyle, OneStyleOfUnitsAndSignsInEveryLine) {
    const RunReport report = ReportOfRun(9, {20 * kMs});
    LastSecond last;
    last.Add(0.0002f);
    const auto now = std::chrono::system_clock::now();
    const std::string ascii =
        SummaryText(report, {".", false, {}}) + SecondLine(now, report, last, {".", false, {}});
    EXPECT_TRUE(IsAscii(ascii)) << ascii;
    EXPECT_NE(ascii.find("median 980 us"), std::string::npos) << ascii;
    EXPECT_NE(ascii.find(": 122 us working / 0 us waiting for a CPU / 854 us asleep"), std::string::npos)
        << ascii;
    EXPECT_NE(ascii.find("1.0 x p25: "), std::string::npos) << ascii;
    EXPECT_NE(ascii.find("\n1 stall >= 10 x p25 and >= 1 ms\n"), std::string::npos) << ascii;

    const std::string unicode = SummaryText(report, {}) + SecondLine(now, report, last, {});
    for (const char* sign : {"\xC2\xB5s", "\xE2\x89\xA5", "\xC3\x97", "\xC2\xB7"})
        EXPECT_NE(unicode.find(sign), std::string::npos) << sign << "\n" << unicode;
    EXPECT_EQ(unicode.find(" us"), std::string::npos) << unicode;
    EXPECT_EQ(unicode.find(">="), std::string::npos) << unicode;
}

// The folder and the file system are printed as they are, whatever the style.
TEST(TerminalStyle, TheFolderIsNotRewritten) {
    RunReport report = ReportOfRun(3, {});
    report.facts.folder = "/tmp/\xC2\xB5-\xC3\x97";
    EXPECT_NE(SummaryText(report, {".", false, {}}).find("--- /tmp/\xC2\xB5-\xC3\x97 ---\n"),
              std::string::npos);
}

// The kept files, rendered in one place: the per-second line's "; kept …",
// the summary's line and the JSON's keys, in the style's point and counts;
// nothing of them in the texts while the run kept no file.
TEST(KeptFiles, EveryTextCountsThemInTheStyle) {
    struct Case {
        const char* what;
        KeptFiles kept;
        TextStyle style;
        std::string text;  // KeptText with "file", "files"; "" for none kept
        std::string json;
    };
    const Case cases[] = {
        {"none", {0, 0}, {}, "", "\"kept_files\":0,\"kept_bytes\":0,"},
        {"one", {1, 980}, {}, "1 file, 980 B", "\"kept_files\":1,\"kept_bytes\":980,"},
        {"comma",
         {3, 12345678},
         {",", true, {}},
         "3 files, 11,8 MiB",
         "\"kept_files\":3,\"kept_bytes\":12345678,"},
        {"grouped",
         {1234, 2400000000LL},
         {".", false, [](long long) { return std::string("1,234"); }},
         "1,234 files, 2.24 GiB",
         "\"kept_files\":1234,\"kept_bytes\":2400000000,"},
    };
    LastSecond last;
    const auto now = std::chrono::system_clock::now();
    for (const Case& c : cases) {
        RunReport report = ReportOfRun(3, {});
        report.facts.kept = c.kept;
        const std::string second = SecondLine(now, report, last, c.style);
        const std::string summary = SummaryText(report, c.style);
        EXPECT_NE(SummaryJson(report).find(c.json + "\"clean_up_stopped\":false,"), std::string::npos)
            << c.what;
        if (c.text.empty()) {
            EXPECT_EQ(second.find("kept"), std::string::npos) << c.what << second;
            EXPECT_EQ(summary.find("kept"), std::string::npos) << c.what << summary;
            EXPECT_EQ(KeptLine(report, c.style), "") << c.what;
            continue;
        }
        EXPECT_EQ(KeptText(c.kept, c.style, "file", "files"), c.text) << c.what;
        EXPECT_TRUE(second.ends_with("; kept " + c.text + "\n")) << c.what << second;
        const std::string line = KeptLine(report, c.style);
        EXPECT_TRUE(line.starts_with("kept until the end: ")) << c.what << line;
        EXPECT_NE(summary.find("\n" + line + "\n"), std::string::npos) << c.what << summary;
    }
    RunReport stopped = ReportOfRun(3, {});
    stopped.facts.cleanUp.stopped = true;
    EXPECT_NE(SummaryJson(stopped).find("\"clean_up_stopped\":true,"), std::string::npos);
}

// The rule that chooses the signs, as `locale charmap` tells it.
TEST(UnicodeInLocale, IsTheCodesetBeingUtf8) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    struct Case {
        const char* locale;
        bool unicode;
    };
    for (const Case& c : {Case{"C", false}, Case{"POSIX", false}, Case{"C.UTF-8", true}}) {
        ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr) << c.locale;
        EXPECT_EQ(UnicodeInLocale(), c.unicode) << c.locale;
        EXPECT_EQ(TextStyle::OfTerminal(".").unicode, c.unicode) << c.locale;
    }
    std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
}  // namespace zarvel
