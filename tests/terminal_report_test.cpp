#include "report/terminal_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/decimal_text.h"
#include "base/local_time.h"
#include "base/system_error_text.h"
#include "engine/tally/run_tally.h"

namespace zarvel {
namespace {

TEST(JsonString, EscapesWhatJsonAsksAndReplacesBytesThatAreNotUtf8) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"/var/tmp", "\"/var/tmp\""},
        {"a \"quoted\" \\ name", "\"a \\\"quoted\\\" \\\\ name\""},
        {"tab\there\nline", "\"tab\\u0009here\\u000aline\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"bad\xFF\xFE", "\"bad\\ufffd\\ufffd\""},
        {"cut \xE2\x82", "\"cut \\ufffd\\ufffd\""},
        {"overlong \xC0\xAF", "\"overlong \\ufffd\\ufffd\""},
        {"surrogate \xED\xA0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(LastSecond, TakesTheExactMedianAndMaxAndForgetsAtClear) {
    LastSecond last;
    EXPECT_EQ(last.Median(), 0.0);
    for (Sample s : {0.004f, 0.001f, 0.003f, 0.002f}) last.Add(s);
    EXPECT_EQ(last.Count(), 4);
    EXPECT_EQ(last.Median(), 0.002f);  // the nearest rank: the 2nd of 4
    EXPECT_EQ(last.Max(), 0.004f);
    last.Add(0.005f);
    EXPECT_EQ(last.Median(), 0.003f);
    last.Clear();
    EXPECT_EQ(last.Count(), 0);
}

TEST(SecondLine, TellsTheRunSoFarAndTheLastSecond) {
    RunReport run;
    run.figures = {2345, 0.000201, 0.00025, 0.0012, 0.0257};
    LastSecond last;
    for (Sample s : {0.000248f, 0.0011f, 0.0002f}) last.Add(s);
    const auto now = std::chrono::system_clock::now();
    const std::string line = SecondLine(now, run, last, {});
    EXPECT_EQ(line.substr(8),
              "  2345 samples: min 201 \xC2\xB5s, median 250 \xC2\xB5s, p99 1.2 ms, max 25.7 ms; "
              "last second 3: median 248 \xC2\xB5s, max 1.1 ms\n");
    EXPECT_EQ(line[2], ':');
    EXPECT_EQ(line[5], ':');

    LastSecond none;
    const std::string german = SecondLine(now, run, none, {",", false, {}});
    EXPECT_NE(german.find("min 201 us, median 250 us, p99 1,2 ms"), std::string::npos) << german;
    EXPECT_NE(german.find("last second 0\n"), std::string::npos) << german;
}

// The last second's stalls, said only in a second that had some, in C's
// style and in German.
TEST(SecondLine, CountsTheLastSecondsStallsWhenThereWereAny) {
    RunReport run;
    run.figures = {2345, 0.000201, 0.00025, 0.0012, 0.0257};
    const TerminalStyle c{".", false, {}};
    const TerminalStyle german{",", true, {}};
    struct Case {
        const char* what;
        std::vector<std::pair<Sample, bool>> samples;
        const TerminalStyle& style;
        std::string end;
    };
    const Case cases[] = {
        {"no stall", {{0.000248f, false}, {0.0011f, false}}, c, "last second 2: median 248 us, max 1.1 ms\n"},
        {"one stall",
         {{0.000248f, false}, {0.0031f, true}},
         c,
         "last second 2: median 248 us, max 3.1 ms, 1 stall\n"},
        {"two stalls",
         {{0.0042f, true}, {0.0003f, false}, {0.0035f, true}},
         c,
         "last second 3: median 3.5 ms, max 4.2 ms, 2 stalls\n"},
        {"German, no stall", {{0.0011f, false}}, german, "last second 1: median 1,1 ms, max 1,1 ms\n"},
        {"German, two stalls",
         {{0.0042f, true}, {0.0003f, false}, {0.0035f, true}},
         german,
         "last second 3: median 3,5 ms, max 4,2 ms, 2 stalls\n"},
        {"no sample", {}, c, "last second 0\n"},
    };
    const auto now = std::chrono::system_clock::now();
    for (const Case& c : cases) {
        LastSecond last;
        for (auto [seconds, stall] : c.samples) last.Add(seconds, stall);
        const std::string line = SecondLine(now, run, last, c.style);
        EXPECT_TRUE(line.ends_with("; " + c.end)) << c.what << ": " << line;
        last.Clear();
        EXPECT_EQ(last.Stalls(), 0) << c.what;
    }
}

// Eight samples of 2, 4, 4, 4, 5, 5, 7 and 9 × 2^-10 s: mean 5 × 2^-10 s
// (4.88 ms), deviation 2 × 2^-10 s (1.95 ms).
RunReport EightSamples(double wallSeconds, double sizeKilobytes) {
    constexpr float kMs = 0.0009765625f;
    RunTally tally;
    long long number = 0;
    for (float times : {2, 4, 4, 4, 5, 5, 7, 9}) {
        StampedSample sample{times * kMs, {}};
        sample.stamp.run = 1;
        sample.stamp.number = ++number;
        EXPECT_EQ(tally.Take(sample), std::nullopt);
    }
    RunFacts facts;
    facts.wallSeconds = wallSeconds;
    facts.sizeKilobytes = sizeKilobytes;
    facts.folder = "/var/tmp";
    facts.fileSystem.error = "not looked up";
    facts.outcome.ended = EndReason::Count;
    return ReportOf(tally, facts);
}

// Files and bytes a second over the wall time; a file's bytes are its kB
// times 1024, none for a size of 0 or less; in the summary's line after the
// figures (max 8.79 ms) and in the JSON, in C's style and in German.
TEST(Summary, TellsTheMeanTheDeviationAndTheRates) {
    const TerminalStyle c{".", false, {}};
    const TerminalStyle german{",", true, {}};
    // "3.200": the digits in threes, as a German locale groups them.
    const TerminalStyle grouped{",", true, {}, "."};
    struct Case {
        double wallSeconds, sizeKilobytes;
        double filesPerSecond, bytesPerSecond;
        const TerminalStyle& style;
        std::string line;
        std::string json;
    };
    const Case cases[] = {
        {0.0025, 2000, 3200, 6'553'600'000, c,
         "mean 4.88 ms, deviation 1.95 ms, 3200 files/s, 6.1 GiB/s written",
         "\"files_per_second\":3200,\"bytes_per_second\":6553600000,"},
        {0.0025, 2000, 3200, 6'553'600'000, german,
         "mean 4,88 ms, deviation 1,95 ms, 3200 files/s, 6,1 GiB/s written", ""},
        {0.0025, 2000, 3200, 6'553'600'000, grouped,
         "mean 4,88 ms, deviation 1,95 ms, 3.200 files/s, 6,1 GiB/s written", ""},
        {4, 1, 2, 2048, c, "mean 4.88 ms, deviation 1.95 ms, 2 files/s, 2 KiB/s written",
         "\"files_per_second\":2,\"bytes_per_second\":2048,"},
        {3, 2000, 8.0 / 3, 8.0 / 3 * 2'048'000, c,
         "mean 4.88 ms, deviation 1.95 ms, 2.67 files/s, 5.21 MiB/s written", ""},
        {3, 2000, 8.0 / 3, 8.0 / 3 * 2'048'000, german,
         "mean 4,88 ms, deviation 1,95 ms, 2,67 files/s, 5,21 MiB/s written", ""},
        {0.08, 0.5, 100, 51'200, c, "mean 4.88 ms, deviation 1.95 ms, 100 files/s, 50 KiB/s written", ""},
        {0.0125, 1.5, 640, 983'040, c, "mean 4.88 ms, deviation 1.95 ms, 640 files/s, 960 KiB/s written", ""},
        {8 / 0.9996, 1, 0.9996, 0.9996 * 1024, c,
         "mean 4.88 ms, deviation 1.95 ms, 1 files/s, 1 KiB/s written", ""},
        {2, 0, 4, 0, c, "mean 4.88 ms, deviation 1.95 ms, 4 files/s, 0 B/s written",
         "\"files_per_second\":4,\"bytes_per_second\":0,"},
        {2, -5, 4, 0, c, "mean 4.88 ms, deviation 1.95 ms, 4 files/s, 0 B/s written", ""},
        // Zero in German: "0 B/s", once written "0, B/s".
        {2, 0, 4, 0, german, "mean 4,88 ms, deviation 1,95 ms, 4 files/s, 0 B/s written", ""},
        {3.2, 2000, 2.5, 2.5 * 2'048'000, german,
         "mean 4,88 ms, deviation 1,95 ms, 2,5 files/s, 4,88 MiB/s written", ""},
        {0, 2000, 0, 0, c, "mean 4.88 ms, deviation 1.95 ms",
         "\"files_per_second\":0,\"bytes_per_second\":0,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const RunReport report = EightSamples(c.wallSeconds, c.sizeKilobytes);
        EXPECT_DOUBLE_EQ(report.FilesPerSecond(), c.filesPerSecond);
        EXPECT_DOUBLE_EQ(report.BytesPerSecond(), c.bytesPerSecond);
        const std::string text = SummaryText(report, c.style);
        EXPECT_NE(text.find(" 8" + c.style.decimalPoint + "79 ms\n" + c.line + "\n0 stalls "),
                  std::string::npos)
            << text;
        const std::string json = SummaryJson(report);
        EXPECT_NE(json.find(",\"max\":0.0087890625,\"mean\":0.0048828125,\"stddev\":0.001953125,"),
                  std::string::npos)
            << json;
        if (!c.json.empty()) {
            EXPECT_NE(json.find(c.json), std::string::npos) << json;
        }
    }
}

// A run of nine quiet samples and three stalls, one of each kind of split.
RunReport SplitRun() {
    constexpr float kMs = 0.0009765625f;  // 2^-10 s
    RunTally tally;
    const auto take = [&](float seconds, SampleSplit split, long long number) {
        StampedSample sample{seconds, {}};
        sample.stamp.run = 1;
        sample.stamp.number = number;
        sample.stamp.split = split;
        EXPECT_EQ(tally.Take(sample), std::nullopt);
    };
    long long number = 0;
    for (int i = 0; i < 9; ++i) take(1 * kMs, {0.75f * kMs, 0, 0.25f * kMs, SplitKind::Full}, ++number);
    take(32 * kMs, {1 * kMs, 30 * kMs, 1 * kMs, SplitKind::Full}, ++number);
    take(16 * kMs, {2 * kMs, 0, 0, SplitKind::WorkingOnly}, ++number);
    take(24 * kMs, {}, ++number);
    RunFacts facts;
    facts.wallSeconds = 1;
    facts.folder = "/var/tmp";
    facts.fileSystem.error = "not looked up";
    facts.outcome.ended = EndReason::Count;
    return ReportOf(tally, facts);
}

TEST(SummaryText, TellsTheStallsByCauseTheSharesAndTheSplitOfTheLargest) {
    const RunReport summary = SplitRun();
    const std::string text = SummaryText(summary, {});
    EXPECT_NE(text.find("\n3 stalls \xE2\x89\xA5 10 \xC3\x97 p25 and \xE2\x89\xA5 1 ms\n"), std::string::npos)
        << text;
    EXPECT_NE(
        text.find("\nby cause: 1 waiting for a CPU, 1 waiting or asleep, not told apart, 1 not measured\n"),
        std::string::npos)
        << text;
    // 81 ms in all: 6.75 + 1 + 2 working, 30 waiting, 2.25 + 1 asleep, 14 not told apart, 24 not measured.
    EXPECT_NE(
        text.find("\ntime spent: 12 % working \xC2\xB7 37 % waiting for a CPU \xC2\xB7 4 % asleep \xC2\xB7 "
                  "17 % waiting and asleep not told apart \xC2\xB7 30 % not measured\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(" 31.2 ms  31.9 \xC3\x97 p25: 1 ms working \xC2\xB7 29.3 ms waiting for a CPU "
                        "\xC2\xB7 1 ms asleep\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" 23.4 ms  23.9 \xC3\x97 p25\n"), std::string::npos) << text;  // no split
    EXPECT_NE(text.find(" 15.6 ms  15.9 \xC3\x97 p25: 2 ms working \xC2\xB7 13.7 ms waiting and asleep not "
                        "told apart\n"),
              std::string::npos)
        << text;

    // Where the terminal cannot show them, the dots are plain too.
    const std::string plain = SummaryText(summary, {",", false, {}});
    EXPECT_EQ(plain.find("\xC2\xB7"), std::string::npos) << plain;
    EXPECT_NE(plain.find("1 ms working / 29,3 ms waiting for a CPU / 1 ms asleep"), std::string::npos)
        << plain;

    RunReport quiet = summary;
    quiet.stalls = 0;
    quiet.stallsByCause = {};
    EXPECT_EQ(SummaryText(quiet, {}).find("by cause"), std::string::npos);
}

TEST(SummaryJson, GivesTheStallsByCauseTheSumsTheSharesAndEachLargestSamplesSplit) {
    const std::string json = SummaryJson(SplitRun());
    const auto has = [&](const std::string& part) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    };
    has("\"stalls\":3,\"stall_factor\":10,\"stall_floor\":0.001,\"stall_reference_percentile\":25,");
    has("\"stall_causes\":{\"working\":0,\"cpu_wait\":1,\"asleep\":0,\"unexplained\":0,\"not_told_apart\":1,"
        "\"not_measured\":1}");
    has("\"stall_reasons\":{\"device\":0,\"writeback\":0,\"journal\":0,\"memory\":0,\"server\":0,"
        "\"unexplained\":0}");
    has("\"split_seconds\":{\"working\":0.00952148");
    has("\"shares\":{\"working\":0.12037037037037036,\"cpu_wait\":0.37037037037037035,");
    has("\"not_measured\":0.2962962962962963}");
    has("\"seconds\":0.03125,\"times_reference\":31.875486381322958,\"cpu_seconds\":0.0009765625,\"cpu_wait_"
        "seconds\":0."
        "029296875,"
        "\"asleep_seconds\":0.0009765625,\"cause\":\"waiting for a "
        "CPU\",\"phases\":null,\"delete_seconds\":null,\"reason\":null,\"evidence\":null,\"others\":null}");
    has("\"seconds\":0.0234375,\"times_reference\":23.90661478599222,\"cpu_seconds\":null,\"cpu_wait_"
        "seconds\":"
        "null,"
        "\"asleep_seconds\":null,\"cause\":\"not "
        "measured\",\"phases\":null,\"delete_seconds\":null,\"reason\":null,\"evidence\":null,\"others\":"
        "null}");
    has("\"seconds\":0.015625,\"times_reference\":15.937743190661479,\"cpu_seconds\":0.001953125,\"cpu_wait_"
        "seconds\":null,"
        "\"asleep_seconds\":null,\"cause\":\"waiting or asleep, not told "
        "apart\",\"phases\":null,\"delete_seconds\":null,\"reason\":null,\"evidence\":null,\"others\":null}");
    has("\"seconds\":0.0009765625,\"times_reference\":1,\"cpu_seconds\":0.0007324219,\"cpu_wait_seconds\":0,"
        "\"asleep_seconds\":0.00024414062,\"cause\":null,\"phases\":null,\"delete_seconds\":null,\"reason\":"
        "null,\"evidence\":null,\"others\":null}");
}

// An asleep stall's reason: counted by id in the JSON and beside its sample
// with its evidence, and in the summary's lines.
TEST(SummaryJson, GivesTheAsleepStallsReasonsAndEvidence) {
    RunTally tally;
    EvidenceDelta busy;
    busy.disks[0] = {"vda", 3, 24, 24, 30, 1, 0, true};
    busy.diskCount = 1;
    EvidenceDelta journal;
    journal.journalCommits = 2;
    long long number = 0;
    const auto take = [&](float seconds, const EvidenceDelta* evidence) {
        StampedSample sample{seconds, {}};
        sample.stamp.run = 1;
        sample.stamp.number = ++number;
        sample.stamp.split = {seconds / 32, 0, seconds * 31 / 32, SplitKind::Full};
        (void)tally.Judge(sample, evidence);
    };
    for (int i = 0; i < 20; ++i) take(0.0009765625f, &busy);
    take(0.03125f, &busy);
    take(0.0234375f, &journal);
    take(0.015625f, &busy);
    const RunReport report = ReportOf(tally);
    const std::string json = SummaryJson(report);
    const auto has = [&](const std::string& part) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    };
    has("\"stall_reasons\":{\"device\":2,\"writeback\":0,\"journal\":1,\"memory\":0,\"server\":0,"
        "\"unexplained\":0}");
    has("\"cause\":\"asleep\",\"phases\":null,\"delete_seconds\":null,\"reason\":\"device\",\"evidence\":"
        "\"vda busy 24 of 30 ms; 3 writes, 1 "
        "flush\",\"others\":null}");
    has("\"cause\":\"asleep\",\"phases\":null,\"delete_seconds\":null,\"reason\":\"journal\",\"evidence\":"
        "\"2 journal commits\",\"others\":null}");
    has("\"cause\":null,\"phases\":null,\"delete_seconds\":null,\"reason\":null,\"evidence\":null,\"others\":"
        "null}");

    const std::string text = SummaryText(report, {});
    EXPECT_NE(text.find("\nby cause: 3 asleep\n3 asleep: 2 the disk, 1 the journal\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" asleep; asleep for the disk (vda busy 24 of 30 ms; 3 writes, 1 flush)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" asleep; asleep for the journal (2 journal commits)\n"), std::string::npos) << text;
}

// Each of the largest samples that carries who else was writing around it
// has a line of them under it, in the style's signs; one without has none.
TEST(SummaryText, TellsWhoElseWasWritingAroundAStall) {
    RunTally tally;
    auto others = std::make_shared<OtherWriters>();
    others->writers = {{4242, "nightly-backup", "backup.service", 3u << 19, 0.93}};
    others->notRead = 1200;
    long long number = 0;
    const auto take = [&](float seconds, std::shared_ptr<const OtherWriters> around) {
        StampedSample sample{seconds, {}};
        sample.stamp.run = 1;
        sample.stamp.number = ++number;
        sample.others = std::move(around);
        (void)tally.Judge(sample);
    };
    for (int i = 0; i < 20; ++i) take(0.0009765625f, nullptr);
    take(0.03125f, others);
    take(0.015625f, std::make_shared<OtherWriters>());
    const RunReport report = ReportOf(tally);
    const std::string text = SummaryText(report, TerminalStyle{",", true, {}, "."});
    EXPECT_NE(
        text.find("\n    around it: nightly-backup[4242] (backup.service) 1,5 MiB 93 %; 1.200 processes of "
                  "other users not read; run as root to name them\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\n    around it: no other writer seen\n"), std::string::npos) << text;
    // The samples that are no stall carry none, and say nothing of it.
    std::size_t around = 0;
    for (std::size_t at = 0; (at = text.find("around it:", at)) != std::string::npos; ++at) ++around;
    EXPECT_EQ(around, 2u);
}

// Every stall in the order taken, each with who else was writing around it,
// and the largest samples with theirs; null for a sample that is no stall.
TEST(SummaryJson, ListsEveryStallWithTheOtherWritersAroundIt) {
    RunTally tally;
    long long number = 0;
    const auto began = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
    const auto take = [&](float seconds, std::shared_ptr<const OtherWriters> others) {
        StampedSample sample{seconds, {}};
        sample.stamp.run = 1;
        sample.stamp.number = ++number;
        sample.stamp.when = began;
        (void)tally.Judge(sample);
        if (others) {
            sample.others = std::move(others);
            tally.NoteOthers(sample);
        }
    };
    auto backup = std::make_shared<OtherWriters>();
    backup->from = began - std::chrono::seconds(2);
    backup->to = began;
    backup->writers = {{4242, "nightly-backup", "backup.service", 503316480, 0.9375},
                       {977, "rsync", "", 33554432, 0.0625}};
    backup->stuck = {{311, "jbd2/loop0-8", "jbd2_journal_commit_transaction"}, {12, "kworker/u16:2", ""}};
    backup->notRead = 3;
    auto quiet = std::make_shared<OtherWriters>();
    quiet->source = WritersSource::Cgroup;
    for (int i = 0; i < 20; ++i) take(0.0009765625f, nullptr);
    take(0.03125f, backup);
    take(0.015625f, quiet);
    const RunReport report = ReportOf(tally, {}, true);
    const std::string json = SummaryJson(report);
    const auto has = [&](const std::string& part, int times) {
        int found = 0;
        for (std::size_t at = json.find(part); at != std::string::npos; at = json.find(part, at + 1)) ++found;
        EXPECT_EQ(found, times) << part << "\n" << json;
    };
    const std::string from =
        "\"from\":\"" + LocalTimeText(backup->from) + "\",\"to\":\"" + LocalTimeText(began) + "\"";
    // Once in "largest", once in "stall_list".
    has("\"others\":{" + from +
            ",\"writers\":[{\"pid\":4242,\"command\":\"nightly-backup\",\"unit\":\"backup.service\","
            "\"write_bytes\":503316480,\"share\":0.9375},{\"pid\":977,\"command\":\"rsync\",\"unit\":null,"
            "\"write_bytes\":33554432,\"share\":0.0625}],\"stuck\":[{\"pid\":311,\"command\":\"jbd2/"
            "loop0-8\","
            "\"wchan\":\"jbd2_journal_commit_transaction\"},{\"pid\":12,\"command\":\"kworker/"
            "u16:2\",\"wchan\":"
            "null}],\"not_read\":3,\"source\":\"proc\"}}",
        2);
    has("\"writers\":[],\"stuck\":[],\"not_read\":0,\"source\":\"cgroup\"}}", 2);
    has("\"others\":null}", 20);
    has("\"stall_list\":[{\"time\":", 1);
    has("\"stall_list_not_listed\":0", 1);
    const std::size_t list = json.find("\"stall_list\":");
    ASSERT_NE(list, std::string::npos);
    // In the order taken: the larger first because it came first.
    EXPECT_LT(json.find("\"sample\":21", list), json.find("\"sample\":22", list));
    EXPECT_EQ(json.find("\"sample\":1,", list), std::string::npos);
    // The counts keep their keys.
    has("\"stalls\":2,", 1);
}

// The sync and the unbuffered choice, as the summary's line of the run and its JSON tell them.
TEST(Summary, TellsTheSyncAndTheUnbufferedChoice) {
    struct Case {
        bool sync, unbuffered;
        const char* line;  // the end of the run's line
        const char* json;
    };
    const Case cases[] = {
        {false, false, " KiB test files, through the page cache\n", "\"sync\":false,\"unbuffered\":false,"},
        {true, false, " KiB test files, each flushed to the disk\n", "\"sync\":true,\"unbuffered\":false,"},
        {false, true, " KiB test files, through the page cache, one system call per 16-byte write\n",
         "\"sync\":false,\"unbuffered\":true,"},
        {true, true, " KiB test files, each flushed to the disk, one system call per 16-byte write\n",
         "\"sync\":true,\"unbuffered\":true,"},
    };
    for (const Case& c : cases) {
        RunReport summary = SplitRun();
        summary.facts.sync = c.sync;
        summary.facts.unbuffered = c.unbuffered;
        const std::string text = SummaryText(summary, {});
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        const std::string json = SummaryJson(summary);
        EXPECT_NE(json.find(c.json), std::string::npos) << json;
    }
}

// The run's line in one decimal sign: the size as the durations, in KiB, the
// C library's locale whatever it is.
TEST(Summary, WritesTheSizeInTheStylesDecimalSign) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) continue;
        const RunReport report = EightSamples(3, 45.03);
        EXPECT_NE(SummaryText(report, TerminalStyle{",", true, {}}).find(" in 3 s, 45,03 KiB test files, "),
                  std::string::npos)
            << locale << SummaryText(report, TerminalStyle{",", true, {}});
        EXPECT_NE(SummaryText(report, TerminalStyle{}).find(" in 3 s, 45.03 KiB test files, "),
                  std::string::npos)
            << locale;
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST(SummaryJson, WaitingAndAsleepAreNullWhenNoSampleWasSplitInFull) {
    RunReport summary;
    StampedSample sample{0.001f, {}};
    sample.stamp.split = {0.00025f, 0, 0, SplitKind::WorkingOnly};
    summary.split.Add(sample);
    summary.figures.count = 1;
    summary.facts.outcome.ended = EndReason::Count;
    const std::string json = SummaryJson(summary);
    EXPECT_NE(
        json.find("\"shares\":{\"working\":0.25,\"cpu_wait\":null,\"asleep\":null,\"not_told_apart\":0.75,"
                  "\"not_measured\":0}"),
        std::string::npos)
        << json;
}

// How the run ended and what its clean-up left, in the JSON's words and the text's last lines.
TEST(Summary, TellsTheEndAndWhatTheCleanUpLeft) {
    struct Case {
        EndReason ended;
        CleanUpReport cleanUp;
        std::string json;
        std::string textEnd;
    };
    const std::string eperm = SystemErrorText(EPERM);
    const Case cases[] = {
        {EndReason::Count,
         {3, 0, {}, 0},
         "\"ended\":\"count\",\"error\":null,\"clean_up\":{\"removed\":3,\"left\":0,\"folder\":null,"
         "\"error\":null}}",
         ""},
        {EndReason::Signal,
         {1, 2, "/x", EPERM},
         "\"ended\":\"signal\",\"error\":null,\"clean_up\":{\"removed\":1,\"left\":2,\"folder\":\"/x\","
         "\"error\":\"" +
             eperm + "\"}}",
         "clean-up: 2 test files could not be removed from /x: " + eperm + ".\n"},
        {EndReason::Time,
         {0, 1, "/y", EACCES},
         "\"ended\":\"time\"",
         "clean-up: 1 test file could not be removed from /y: " + SystemErrorText(EACCES) + ".\n"},
        {EndReason::Stopped, {}, "\"ended\":\"stopped\"", ""},
    };
    for (const Case& c : cases) {
        RunReport summary;
        summary.facts.outcome.ended = c.ended;
        summary.facts.cleanUp = c.cleanUp;
        const std::string json = SummaryJson(summary);
        EXPECT_NE(json.find(c.json), std::string::npos) << json;
        EXPECT_NE(json.find(std::string("\"ended\":\"") + std::string(EndReasonWord(c.ended)) + "\""),
                  std::string::npos);
        const std::string text = SummaryText(summary, TerminalStyle{});
        if (!c.textEnd.empty()) {
            EXPECT_TRUE(text.ends_with(c.textEnd)) << text;
        } else {
            EXPECT_EQ(text.find("clean-up:"), std::string::npos) << text;
        }
    }
    RunReport failed;
    const std::string error =
        "Could not write the test file /x/tmp1.raw: No space left on device (error 28).";
    failed.facts.outcome = {EndReason::Error, RunError{RunErrorKind::TestFile, "/x/tmp1.raw", ENOSPC, error}};
    EXPECT_NE(SummaryJson(failed).find("\"ended\":\"error\",\"error\":\"Could not write"), std::string::npos);
    EXPECT_TRUE(SummaryText(failed, TerminalStyle{}).ends_with("ended by an error: " + error + "\n"));
}

}  // namespace
// A run that Ctrl+C (or SIGTERM, SIGHUP) ended says so in the text, as the
// JSON's "ended" does; a run that ended as asked does not.
TEST(SummaryText, SaysThatASignalInterruptedTheRun) {
    for (const EndReason ended :
         {EndReason::Stopped, EndReason::Count, EndReason::Time, EndReason::Signal, EndReason::Error}) {
        RunReport summary;
        summary.facts.outcome.ended = ended;
        const std::string text = SummaryText(summary, TerminalStyle{});
        EXPECT_EQ(text.find("interrupted: the run was ended by a signal") != std::string::npos,
                  ended == EndReason::Signal)
            << EndReasonWord(ended) << ": " << text;
    }
}

}  // namespace zarvel
