#include "report/largest_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/decimal_text.h"
#include "base/number_text.h"
#include "engine/tally/sample_histogram.h"
#include "zone_for_test.h"

namespace zarvel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

JudgedSample Judged(system_clock::time_point when, long long run, long long number, Sample seconds,
                    double median) {
    JudgedSample judged;
    judged.sample.seconds = seconds;
    judged.sample.stamp.when = when;
    judged.sample.stamp.run = run;
    judged.sample.stamp.number = number;
    judged.reference = median;
    return judged;
}

// A stall, a sample that is only large, and one judged before there was a
// median, in the order given (not by size).
std::vector<JudgedSample> KnownSamples() {
    const system_clock::time_point day = sys_days(2026y / 12 / 16);
    std::vector<JudgedSample> samples = {
        Judged(day + 13h + 3min + 12s + 345ms, 2, 12345, 0.0257f, 0.0025),
        Judged(day + 13h + 3min + 13s + 1ms, 2, 12400, 0.003f, 0.0025),
        Judged(day + 9h + 59min + 59s + 999999us, 1, 1, 0.5f, 0.0),
    };
    // The stall waited for a CPU; the second had only its CPU time measured;
    // the third no split.
    samples[0].sample.stamp.split = {0.0002f, 0.0253f, 0.0002f, SplitKind::Full};
    samples[1].sample.stamp.split = {0.0029f, 0, 0, SplitKind::WorkingOnly};
    // The stall has its phases too, without sync, and its file's delete.
    samples[0].sample.stamp.phases = {0.0001f, 0.0254f, 0, 0.0002f, true};
    samples[0].sample.stamp.deleteSeconds = 0.0001f;
    return samples;
}

TEST(LargestTable, TheCsvHasAHeaderAndALineASampleInEveryLocale) {
    ZoneForTest zone(kCentralEurope);
    const std::vector<JudgedSample> samples = KnownSamples();
    EXPECT_EQ(
        LargestCsv(samples),
        "time,run,sample,seconds,reference_seconds,times_reference,stall,cause,cpu_seconds,cpu_wait_seconds,"
        "asleep_seconds,open_seconds,write_seconds,flush_seconds,close_seconds,delete_seconds,reason,"
        "evidence,others\n"
        "2026-12-16T14:03:12.345+01:00,2,12345,0.0257,0.0025,10.279999673366547,yes,waiting for a CPU,"
        "2e-04,0.0253,2e-04,1e-04,0.0254,,2e-04,1e-04,,,\n"
        "2026-12-16T14:03:13.001+01:00,2,12400,0.003,0.0025,1.2000000104308128,no,,0.0029,,,,,,,,,,\n"
        "2026-12-16T10:59:59.999+01:00,1,1,0.5,0,0,no,,,,,,,,,,,,\n");
    EXPECT_EQ(
        LargestCsv({}),
        "time,run,sample,seconds,reference_seconds,times_reference,stall,cause,cpu_seconds,cpu_wait_seconds,"
        "asleep_seconds,open_seconds,write_seconds,flush_seconds,close_seconds,delete_seconds,reason,"
        "evidence,others\n");
}

// The numbers of the CSV read back to the very sample and median kept.
// A cell read as a C-locale reader does, whatever locale the test runs in (std::stod takes the
// locale's decimal sign).
template <typename T>
T ReadBack(const std::string& cell) {
    T value = std::numeric_limits<T>::quiet_NaN();
    const auto read = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    EXPECT_TRUE(read.ec == std::errc() && read.ptr == cell.data() + cell.size()) << cell;
    return value;
}

TEST(LargestTable, TheCsvsNumbersReadBackToTheSamplesAndMedians) {
    std::mt19937 random(5);
    std::lognormal_distribution<float> seconds(-7.0f, 2.0f);
    std::vector<JudgedSample> samples;
    for (int i = 1; i <= 200; ++i) {
        samples.push_back(Judged(system_clock::time_point(i * 1234567us), 1, i, seconds(random),
                                 static_cast<double>(seconds(random)) / 3.0));
    }
    const std::string csv = LargestCsv(samples);
    std::size_t at = csv.find('\n') + 1;
    for (const JudgedSample& judged : samples) {
        const std::size_t end = csv.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::vector<std::string> cells;
        std::string line = csv.substr(at, end - at);
        for (std::size_t from = 0;;) {
            const std::size_t comma = line.find(',', from);
            cells.push_back(line.substr(from, comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        ASSERT_EQ(cells.size(), LargestColumns().size()) << line;
        EXPECT_EQ(ReadBack<float>(cells[3]), judged.sample.seconds) << line;
        // A reference that is a sample (a float) as the float's shortest text,
        // not its widening's: it reads back to the float, and so to the reference.
        const bool isFloat = static_cast<double>(static_cast<float>(judged.reference)) == judged.reference;
        EXPECT_EQ(isFloat ? static_cast<double>(ReadBack<float>(cells[4])) : ReadBack<double>(cells[4]),
                  judged.reference)
            << line;
        EXPECT_EQ(ReadBack<double>(cells[5]), judged.TimesReference()) << line;
        at = end + 1;
    }
    EXPECT_EQ(at, csv.size());
}

// A p25 taken from the samples is a float: the CSV and the copy write its
// shortest text, not the digits of its widening to a double
// (0.00045680999755859375); a ratio just below the factor reads below it.
TEST(LargestTable, AFloatReferenceKeepsItsShortestTextAndARatioStaysBelowTheFactor) {
    const float p25 = 0.00045681f;
    const JudgedSample judged = Judged(system_clock::time_point(1s), 1, 2, 9.986f * p25, p25);
    ASSERT_FALSE(judged.IsStall());
    const std::string csv = LargestCsv({&judged, 1});
    EXPECT_NE(csv.find(",0.00045681,"), std::string::npos) << csv;
    const std::string copied = LargestText({&judged, 1}, ",");
    EXPECT_NE(copied.find("\t0,00045681\t"), std::string::npos) << copied;
    for (const LargestColumn& column : LargestColumns()) {
        if (std::string_view(column.csvName) != "times_reference") continue;
        EXPECT_EQ(column.shown(judged, "."), "9.99");
        EXPECT_EQ(column.copied(judged, ","), ShortestText(judged.TimesReference(), {","}));
    }
}

// Every number of the copy as the shortest text that reads back, as in the
// CSV, with the locale's point.
TEST(LargestTable, TheCopyHasTitlesWithUnitsAndNumbersWithTheLocalesPoint) {
    ZoneForTest zone(kCentralEurope);
    const std::vector<JudgedSample> samples = KnownSamples();
    const std::string heading =
        "Time\tRun\tSample\tSeconds\tp25 (seconds)\tTimes p25\tStall\tCause\tWorking (seconds)\t"
        "Waiting for a CPU (seconds)\tAsleep (seconds)\tOpen (seconds)\tWrite (seconds)\tFlush (seconds)\t"
        "Close (seconds)\tDelete (seconds)\tAsleep for\tEvidence\tOthers writing\n";
    EXPECT_EQ(
        LargestText(samples, "."),
        heading +
            "14:03:12.345\t2\t12345\t0.0257\t0.0025\t10.279999673366547\tstall\twaiting for a "
            "CPU\t2e-04\t0.0253\t2e-04"
            "\t1e-04\t0.0254\t\t2e-04\t1e-04\t\t\t\n"
            "14:03:13.001\t2\t12400\t0.003\t0.0025\t1.2000000104308128\t\t\t0.0029\t\t\t\t\t\t\t\t\t\t\n"
            "10:59:59.999\t1\t1\t0.5\t0\t0\t\t\t\t\t\t\t\t\t\t\t\t\t\n");
    EXPECT_EQ(
        LargestText(samples, ","),
        heading +
            "14:03:12.345\t2\t12345\t0,0257\t0,0025\t10,279999673366547\tstall\twaiting for a "
            "CPU\t2e-04\t0,0253\t2e-04"
            "\t1e-04\t0,0254\t\t2e-04\t1e-04\t\t\t\n"
            "14:03:13.001\t2\t12400\t0,003\t0,0025\t1,2000000104308128\t\t\t0,0029\t\t\t\t\t\t\t\t\t\t\n"
            "10:59:59.999\t1\t1\t0,5\t0\t0\t\t\t\t\t\t\t\t\t\t\t\t\t\n");
}

TEST(LargestTable, TheColumnsShowTimesInTheirUnitAndSortByNumbers) {
    ZoneForTest zone(kCentralEurope);
    const std::vector<JudgedSample> samples = KnownSamples();
    struct Case {
        const char* title;
        const char* shown[3];  // of the three known samples, with a decimal comma
    };
    const Case cases[] = {
        {"Time of day", {"14:03:12.345", "14:03:13.001", "10:59:59.999"}},
        {"Run", {"2", "2", "1"}},
        {"Sample", {"12345", "12400", "1"}},
        {"Value", {"25,7 ms", "3 ms", "500 ms"}},
        {"p25 then", {"2,5 ms", "2,5 ms", "0 µs"}},
        {"× p25", {"10,3", "1,2", "0,0"}},
        {"Stall", {"stall", "", ""}},
        {"Cause", {"waiting for a CPU", "", ""}},
        {"Working", {"200 µs", "2,9 ms", ""}},
        {"Waiting for a CPU", {"25,3 ms", "", ""}},
        {"Asleep", {"200 µs", "", ""}},
        {"Open", {"100 µs", "", ""}},
        {"Write", {"25,4 ms", "", ""}},
        {"Flush", {"", "", ""}},  // no sync
        {"Close", {"200 µs", "", ""}},
        {"Delete", {"100 µs", "", ""}},
        {"Asleep for", {"", "", ""}},
        {"Evidence", {"", "", ""}},
        {"Others writing", {"", "", ""}},
    };
    const std::span<const LargestColumn> columns = LargestColumns();
    ASSERT_EQ(columns.size(), std::size(cases));
    std::set<std::string_view> csvNames;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        SCOPED_TRACE(cases[c].title);
        EXPECT_EQ(columns[c].title, cases[c].title);
        EXPECT_FALSE(columns[c].copyTitle.empty());
        EXPECT_TRUE(csvNames.insert(columns[c].csvName).second);
        for (std::size_t s = 0; s < samples.size(); ++s)
            EXPECT_EQ(columns[c].shown(samples[s], ","), cases[c].shown[s]) << "sample " << s;
    }
    // The keys order as the numbers do, not as their texts: "3 ms" after
    // "25,7 ms", 10:59 before 14:03, 12345 before 12400.
    auto key = [&](std::size_t column, std::size_t sample) { return columns[column].key(samples[sample]); };
    EXPECT_LT(key(0, 2), key(0, 0));
    EXPECT_LT(key(0, 0), key(0, 1));
    EXPECT_LT(key(2, 0), key(2, 1));
    EXPECT_LT(key(3, 1), key(3, 0));
    EXPECT_LT(key(3, 0), key(3, 2));
    EXPECT_EQ(key(3, 0), static_cast<double>(0.0257f));
    EXPECT_GT(key(5, 0), key(5, 1));
    EXPECT_GT(key(6, 0), key(6, 1));
    // A part not measured sorts before every measured one.
    EXPECT_LT(key(8, 2), key(8, 0));
    EXPECT_LT(key(8, 0), key(8, 1));
    EXPECT_LT(key(9, 1), key(9, 0));
}

// An asleep stall's reason: its words on screen and in the copy, its id in
// the CSV, and its evidence beside it, quoted in the CSV where it holds a
// comma or a quote.
TEST(LargestTable, AnAsleepStallShowsItsReasonAndEvidence) {
    ZoneForTest zone(kCentralEurope);
    const system_clock::time_point day = sys_days(2026y / 12 / 16);
    struct Case {
        SleepReason reason;
        std::string evidence;
        const char* shown;
        const char* csvCells;
    };
    const Case cases[] = {
        {SleepReason::Device, "vda busy 24 of 25 ms; 3 writes, 1 flush", "the disk",
         "device,\"vda busy 24 of 25 ms; 3 writes, 1 flush\""},
        {SleepReason::Journal, "1 journal commit", "the journal", "journal,1 journal commit"},
        {SleepReason::Writeback, "dirty \"52 MiB\"", "write-back", "writeback,\"dirty \"\"52 MiB\"\"\""},
        {SleepReason::Memory, "memory pressure 20 of 25 ms", "memory", "memory,memory pressure 20 of 25 ms"},
        {SleepReason::Server, "served by fuse", "the server", "server,served by fuse"},
        {SleepReason::Unexplained, "no disk", "unexplained", "unexplained,no disk"},
    };
    const std::span<const LargestColumn> columns = LargestColumns();
    const auto reasonColumn = std::find_if(columns.begin(), columns.end(),
                                           [](const LargestColumn& c) { return c.csvName == "reason"; });
    const auto evidenceColumn = std::find_if(columns.begin(), columns.end(),
                                             [](const LargestColumn& c) { return c.csvName == "evidence"; });
    ASSERT_NE(reasonColumn, columns.end());
    ASSERT_NE(evidenceColumn, columns.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        JudgedSample judged = Judged(day + 13h, 1, 7, 0.025f, 0.001);
        judged.sample.stamp.split = {0.0002f, 0.0f, 0.0248f, SplitKind::Full};
        judged.sample.stamp.reason = c.reason;
        judged.evidence = std::make_shared<const std::string>(c.evidence);
        EXPECT_EQ(reasonColumn->shown(judged, ","), c.shown);
        EXPECT_EQ(reasonColumn->copied(judged, ","), c.shown);
        EXPECT_EQ(evidenceColumn->shown(judged, ","), c.evidence);
        EXPECT_GT(reasonColumn->key(judged), -1.0);
        const std::vector<JudgedSample> one = {judged};
        const std::string csv = LargestCsv(one);
        EXPECT_TRUE(csv.ends_with(std::string(",2e-04,0,0.0248,,,,,,") + c.csvCells + ",\n")) << csv;
        EXPECT_TRUE(
            LargestText(one, ".").ends_with(std::string("\t") + c.shown + "\t" + c.evidence + "\t\n"));
    }
    // A sample with no reason sorts before every reason.
    EXPECT_EQ(reasonColumn->key(Judged(day, 1, 1, 0.001f, 0.001)), -1.0);
}

// The list's mark agrees with the watch's count: in a run short enough for
// every sample to be kept, the kept samples marked as stalls are the stalls
// counted.
// Who else was writing around a stall: its text on screen with the locale's
// point, in the copy, and in the CSV as the log writes it, quoted where it
// holds a comma; a stall with the largest other writer sorts after one with
// a smaller, and one without others before both.
TEST(LargestTable, AStallShowsWhoElseWasWriting) {
    ZoneForTest zone(kCentralEurope);
    const system_clock::time_point day = sys_days(2026y / 12 / 16);
    const std::span<const LargestColumn> columns = LargestColumns();
    const auto othersColumn = std::find_if(columns.begin(), columns.end(),
                                           [](const LargestColumn& c) { return c.csvName == "others"; });
    ASSERT_NE(othersColumn, columns.end());
    auto big = std::make_shared<OtherWriters>();
    big->writers = {{4242, "nightly-backup", "", 3u << 19, 0.93}, {977, "rsync", "", 20u << 20, 0.04}};
    auto small = std::make_shared<OtherWriters>();
    small->stuck = {{312, "jbd2/vda1-8", "jbd2_journal_commit_transaction"},
                    {88, "kworker/u16:2", "io_schedule"}};
    JudgedSample judged = Judged(day + 13h, 1, 7, 0.025f, 0.001);
    judged.sample.others = big;
    EXPECT_EQ(othersColumn->shown(judged, ","), "nightly-backup[4242] 1,5 MiB 93 %; rsync[977] 20 MiB 4 %");
    EXPECT_EQ(othersColumn->copied(judged, "."), "nightly-backup[4242] 1.5 MiB 93 %; rsync[977] 20 MiB 4 %");
    EXPECT_TRUE(LargestCsv(std::vector<JudgedSample>{judged})
                    .ends_with(",nightly-backup[4242] 1.5 MiB 93 %; rsync[977] 20 MiB 4 %\n"));
    EXPECT_TRUE(LargestText(std::vector<JudgedSample>{judged}, ",")
                    .ends_with("\tnightly-backup[4242] 1,5 MiB 93 %; rsync[977] 20 MiB 4 %\n"));
    JudgedSample stuck = judged;
    stuck.sample.others = small;
    EXPECT_TRUE(
        LargestCsv(std::vector<JudgedSample>{stuck})
            .ends_with(",\"no other writer seen; stuck: jbd2/vda1-8 in jbd2_journal_commit_transaction, "
                       "kworker/u16:2 in io_schedule\"\n"));
    JudgedSample none = judged;
    none.sample.others = nullptr;
    EXPECT_EQ(othersColumn->shown(none, ","), "");
    EXPECT_LT(othersColumn->key(none), othersColumn->key(stuck));
    EXPECT_LT(othersColumn->key(stuck), othersColumn->key(judged));
}

TEST(LargestTable, TheStallMarkAgreesWithTheWatchsCount) {
    std::mt19937 random(31);
    for (int round = 0; round < 30; ++round) {
        StallWatch watch;
        SampleHistogram histogram;
        std::lognormal_distribution<float> usual(-8.0f, 0.4f);
        std::bernoulli_distribution planted(0.08);
        const int count = std::uniform_int_distribution<int>(1, static_cast<int>(StallWatch::kKept))(random);
        for (int i = 1; i <= count; ++i) {
            Sample seconds = usual(random);
            if (planted(random)) seconds *= 12.0f;
            histogram.Add(seconds);
            StampedSample sample;
            sample.seconds = seconds;
            sample.stamp.number = i;
            watch.Judge(sample, histogram.Percentile(50));
        }
        long long marked = 0;
        for (const JudgedSample& judged : watch.Largest()) marked += judged.IsStall() ? 1 : 0;
        EXPECT_EQ(marked, watch.Stalls()) << "round " << round;
    }
}

}  // namespace
}  // namespace zarvel
