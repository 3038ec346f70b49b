#include "report/sample_log.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "planted_files.h"
#include "small_tmpfs.h"
#include "temp_dir.h"
#include "zone_for_test.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

system_clock::time_point Utc(year_month_day day, hours h, minutes m, seconds s,
                             microseconds fraction = microseconds(0)) {
    return sys_days(day) + h + m + s + fraction;
}

struct TimeCase {
    const char* zone;
    system_clock::time_point when;
    const char* text;
};

constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(LocalTimeText, LocalTimeWithMillisecondsAndTheZonesOffset) {
    const TimeCase cases[] = {
        {"UTC0", Utc(2026y / 12 / 16, 13h, 3min, 12s, 345ms), "2026-12-16T13:03:12.345+00:00"},
        {kCentralEurope, Utc(2026y / 12 / 16, 13h, 3min, 12s, 345ms), "2026-12-16T14:03:12.345+01:00"},
        {kCentralEurope, Utc(2026y / 7 / 1, 10h, 0min, 0s), "2026-07-01T12:00:00.000+02:00"},
        // Spring forward on 29 March 2026 at 01:00 UTC: 02:00 local becomes 03:00.
        {kCentralEurope, Utc(2026y / 3 / 29, 0h, 59min, 59s, 999ms), "2026-03-29T01:59:59.999+01:00"},
        {kCentralEurope, Utc(2026y / 3 / 29, 1h, 0min, 0s), "2026-03-29T03:00:00.000+02:00"},
        // Fall back on 25 October 2026 at 01:00 UTC: 02:xx local comes twice.
        {kCentralEurope, Utc(2026y / 10 / 25, 0h, 30min, 0s), "2026-10-25T02:30:00.000+02:00"},
        {kCentralEurope, Utc(2026y / 10 / 25, 1h, 30min, 0s), "2026-10-25T02:30:00.000+01:00"},
        {"NST+3:30", Utc(2026y / 12 / 16, 13h, 3min, 12s, 345ms), "2026-12-16T09:33:12.345-03:30"},
        {"NST+3:30", Utc(2026y / 1 / 1, 2h, 0min, 0s), "2025-12-31T22:30:00.000-03:30"},
        {"IST-5:30", Utc(2025y / 12 / 31, 18h, 30min, 0s), "2026-01-01T00:00:00.000+05:30"},
        {"UTC0", Utc(2028y / 2 / 29, 23h, 59min, 59s), "2028-02-29T23:59:59.000+00:00"},
        // Milliseconds are cut, not rounded, on both sides of the epoch.
        {"UTC0", Utc(2026y / 12 / 16, 13h, 3min, 12s, 999900us), "2026-12-16T13:03:12.999+00:00"},
        {"UTC0", Utc(2026y / 12 / 16, 13h, 3min, 12s, 999999us), "2026-12-16T13:03:12.999+00:00"},
        {"UTC0", Utc(1969y / 12 / 31, 23h, 59min, 59s, 999500us), "1969-12-31T23:59:59.999+00:00"},
        {"UTC0", system_clock::time_point(-1ns), "1969-12-31T23:59:59.999+00:00"},
        {"UTC0", system_clock::time_point(), "1970-01-01T00:00:00.000+00:00"},
    };
    for (const TimeCase& c : cases) {
        ZoneForTest zone(c.zone);
        EXPECT_EQ(LocalTimeText(c.when), c.text) << c.zone;
        // The same time for a person: the date and the time, or the time alone.
        const std::string text = c.text;
        EXPECT_EQ(LocalDateTimeText(c.when), text.substr(0, 10) + " " + text.substr(11, 12)) << c.zone;
        EXPECT_EQ(TimeOfDayText(c.when), text.substr(11, 12)) << c.zone;
        // And as a spreadsheet's day number, read off the text.
        auto field = [&](std::size_t at, std::size_t length) { return std::stoi(text.substr(at, length)); };
        const year_month_day day{year(field(0, 4)), month(static_cast<unsigned>(field(5, 2))),
                                 std::chrono::day(static_cast<unsigned>(field(8, 2)))};
        const double days =
            static_cast<double>((sys_days(day) - sys_days(1899y / 12 / 30)).count()) +
            (field(11, 2) * 3600.0 + field(14, 2) * 60.0 + field(17, 2) + field(20, 3) / 1000.0) / 86400.0;
        EXPECT_NEAR(LocalSerialDays(c.when), days, 1e-9) << c.text;
    }
}

// A reader for RFC 4180 lines: fields split at commas, quoted fields with
// doubled quotes, and the line's own '\n' at the end.
std::vector<std::string> ReadCsvLine(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                fields.back() += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            EXPECT_EQ(i, line.size() - 1) << "a line break outside quotes before the end";
        } else {
            fields.back() += c;
        }
    }
    EXPECT_FALSE(quoted) << "a quote left open";
    return fields;
}

SampleRecord Record(long long number, const fs::path& folder = "/home/me") {
    SampleRecord record;
    record.sample.stamp.when = Utc(2026y / 12 / 16, 13h, 3min, 12s, 345ms) + seconds(number);
    record.sample.stamp.run = 3;
    record.sample.stamp.number = number;
    record.sample.seconds = 0.0123f;
    record.sample.stamp.sizeKilobytes = 2000;
    record.folder = folder;
    return record;
}

TEST(CsvLine, TimeRunNumberSecondsSizeFolderSyncAndTheSplit) {
    ZoneForTest zone("UTC0");
    SampleRecord record = Record(17);
    EXPECT_EQ(CsvLine(record), "2026-12-16T13:03:29.345+00:00,3,17,0.0123,2000,/home/me,no,,,,,,,,,,\n");
    record.sample.stamp.sync = true;
    record.sample.stamp.sizeKilobytes = 0.5;
    record.sample.seconds = 1e-7f;
    EXPECT_EQ(CsvLine(record), "2026-12-16T13:03:29.345+00:00,3,17,1e-07,0.5,/home/me,yes,,,,,,,,,,\n");
}

// The last three cells as the split was measured: all of it, the CPU time
// alone, or nothing; a part not measured is an empty cell, not a zero.
TEST(CsvLine, TheSplitsCellsAreEmptyWhereAPartWasNotMeasured) {
    ZoneForTest zone("UTC0");
    struct Row {
        SampleSplit split;
        const char* cells;
    };
    const Row rows[] = {
        {{0.0002f, 0.0121f, 0.0f, SplitKind::Full}, ",2e-04,0.0121,0,,,,,,,\n"},
        {{1e-7f, 0.0f, 0.012299f, SplitKind::Full}, ",1e-07,0,0.012299,,,,,,,\n"},
        {{0.0002f, 0.0f, 0.0f, SplitKind::WorkingOnly}, ",2e-04,,,,,,,,,\n"},
        {{0.0002f, 0.5f, 0.5f, SplitKind::WorkingOnly}, ",2e-04,,,,,,,,,\n"},  // what it holds means nothing
        {{0.0002f, 0.5f, 0.5f, SplitKind::None}, ",,,,,,,,,,\n"},
    };
    for (const Row& row : rows) {
        SampleRecord record = Record(17);
        record.sample.stamp.split = row.split;
        EXPECT_EQ(CsvLine(record),
                  std::string("2026-12-16T13:03:29.345+00:00,3,17,0.0123,2000,/home/me,no") + row.cells);
    }
}

// The folder's cell is quoted whatever it holds, and the split's three cells
// come after the sync.
TEST(CsvLine, TheFolderIsQuotedAndTheSplitComesAfterTheSync) {
    ZoneForTest zone("UTC0");
    SampleRecord record = Record(4, "/var/tmp/a,b \"c\"");
    record.sample.stamp.split = {0.001f, 0.002f, 0.0093f, SplitKind::Full};
    const std::string line = CsvLine(record);
    EXPECT_EQ(line.substr(0, line.rfind(",0.001,")),
              "2026-12-16T13:03:16.345+00:00,3,4,0.0123,2000,\"/var/tmp/a,b \"\"c\"\"\",no");
    EXPECT_TRUE(line.ends_with(",no,0.001,0.002,0.0093,,,,,,,\n")) << line;
}

TEST(CsvLine, ReadsBackWhateverTheFolderHolds) {
    struct Row {
        fs::path folder;
        Sample seconds;
        double sizeKilobytes;
        bool quoted;
    };
    const Row rows[] = {
        {"/home/me", 0.0123f, 2000, false},
        {"/mnt/a,b", 0.1f, 1, true},
        {"/say \"hi\"", 123456.79f, 0.0234375, true},
        {"/\"", 3.4028235e38f, 33554431, true},
        {"/line\nbreak", 1e-45f, -1, true},
        {"/cr\rhere", 2.5f, 1e300, true},
        {"/all, \"of\"\r\nthem,", 0.0f, 0, true},
        {"/semi;colon 'single' tab\tbackslash\\", 7.0f, 7, false},
        {"/ümlaut/日本", 1.0f, 1.5, false},
        {"", 0.5f, 2, false},
    };
    ZoneForTest zone(kCentralEurope);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder.native());
        SampleRecord record = Record(9, row.folder);
        record.sample.seconds = row.seconds;
        record.sample.stamp.sizeKilobytes = row.sizeKilobytes;
        record.sample.stamp.sync = row.quoted;
        record.sample.stamp.split = {row.seconds / 4, row.seconds / 2, row.seconds / 4, SplitKind::Full};
        const std::string line = CsvLine(record);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        EXPECT_EQ(line.find('"') != std::string::npos, row.quoted);

        const std::vector<std::string> fields = ReadCsvLine(line);
        ASSERT_EQ(fields.size(), 17u) << line;
        EXPECT_EQ(fields[0], LocalTimeText(record.sample.stamp.when));
        EXPECT_EQ(fields[1], "3");
        EXPECT_EQ(fields[2], "9");
        float readBack = -1;
        std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), readBack);
        EXPECT_EQ(readBack, row.seconds) << fields[3];
        EXPECT_EQ(fields[3], SampleText(row.seconds));
        EXPECT_EQ(fields[4], PlainValueText(row.sizeKilobytes));
        EXPECT_EQ(fields[5], row.folder.native());
        EXPECT_EQ(fields[6], row.quoted ? "yes" : "no");
        const float parts[] = {record.sample.stamp.split.working, record.sample.stamp.split.waiting,
                               record.sample.stamp.split.asleep};
        for (std::size_t i = 0; i < 3; ++i) {
            float part = -1;
            std::from_chars(fields[7 + i].data(), fields[7 + i].data() + fields[7 + i].size(), part);
            EXPECT_EQ(part, parts[i]) << fields[7 + i];
        }
        EXPECT_EQ(fields[10], "");
    }
}

// The cell before the last: an asleep stall's reason by its id, empty for any other sample.
TEST(CsvLine, TheReasonIsByItsId) {
    ZoneForTest zone("UTC0");
    struct Row {
        SleepReason reason;
        const char* cell;
    };
    const Row rows[] = {
        {SleepReason::None, ""},
        {SleepReason::Device, "device"},
        {SleepReason::Writeback, "writeback"},
        {SleepReason::Journal, "journal"},
        {SleepReason::Memory, "memory"},
        {SleepReason::Server, "server"},
        {SleepReason::Unexplained, "unexplained"},
    };
    for (const Row& row : rows) {
        SampleRecord record = Record(17);
        record.sample.stamp.split = {0.0002f, 0.0f, 0.0121f, SplitKind::Full};
        record.sample.stamp.reason = row.reason;
        EXPECT_EQ(CsvLine(record), std::string("2026-12-16T13:03:29.345+00:00,3,17,0.0123,2000,/home/me,no,"
                                               "2e-04,0,0.0121,,,,,,") +
                                       row.cell + ",\n");
        EXPECT_EQ(ReadCsvLine(CsvLine(record)).size(), 17u);
    }
}

// The last cell: who else was writing around a stall, as OthersText writes
// it, quoted where it holds a comma or a quote; empty for a sample without.
TEST(CsvLine, TheOthersAreTheLastCell) {
    ZoneForTest zone("UTC0");
    auto others = std::make_shared<OtherWriters>();
    others->writers = {{4242, "nightly-backup", "", 480u << 20, 0.93}, {977, "rsync", "", 20u << 20, 0.04}};
    struct Row {
        std::shared_ptr<const OtherWriters> others;
        const char* cell;
        const char* read;  // the cell as a CSV reader gives it
    };
    auto stuck = std::make_shared<OtherWriters>();
    stuck->stuck = {{312, "jbd2/vda1-8", "jbd2_journal_commit_transaction"},
                    {88, "kworker/u16:2", "io_schedule"}};
    const Row rows[] = {
        {nullptr, "", ""},
        {others, "nightly-backup[4242] 480 MiB 93 %; rsync[977] 20 MiB 4 %",
         "nightly-backup[4242] 480 MiB 93 %; rsync[977] 20 MiB 4 %"},
        {std::make_shared<OtherWriters>(), "no other writer seen", "no other writer seen"},
        {stuck,
         "\"no other writer seen; stuck: jbd2/vda1-8 in jbd2_journal_commit_transaction, kworker/u16:2 in "
         "io_schedule\"",
         "no other writer seen; stuck: jbd2/vda1-8 in jbd2_journal_commit_transaction, kworker/u16:2 in "
         "io_schedule"},
    };
    for (const Row& row : rows) {
        SampleRecord record = Record(17);
        record.sample.stamp.reason = SleepReason::Writeback;
        record.sample.others = row.others;
        const std::string line = CsvLine(record);
        EXPECT_EQ(line, std::string("2026-12-16T13:03:29.345+00:00,3,17,0.0123,2000,/home/me,no,,,,,,,,,"
                                    "writeback,") +
                            row.cell + "\n");
        const std::vector<std::string> cells = ReadCsvLine(line.substr(0, line.size() - 1));
        ASSERT_EQ(cells.size(), 17u);
        EXPECT_EQ(cells.back(), row.read);
    }
}

std::string Message(const char* operation, const fs::path& path, int code) {
    return std::string("Could not ") + operation + " the log " + path.string() + ": " + std::strerror(code) +
           " (error " + std::to_string(code) + ").";
}

// The steady clock as the tests set it.
Clock::time_point fakeNow;
Clock::time_point FakeNow() { return fakeNow; }

class SampleLogTest : public ::testing::Test {
protected:
    SampleLogTest() { fakeNow = Clock::time_point(100h); }

    std::string Line(long long number) const {
        ZoneForTest zone("UTC0");
        return CsvLine(Record(number));
    }
    // Adds with the zone the lines were made in.
    void Add(SampleLog& log, long long number) {
        ZoneForTest zone("UTC0");
        ASSERT_EQ(log.Add(Record(number)), std::nullopt);
    }

    TempDir dir;
    const fs::path path = dir / "samples.csv";
    const std::string header{kCsvHeader};
};

TEST_F(SampleLogTest, ANewFileGetsTheHeaderAtOnce) {
    SampleLog log(&FakeNow);
    EXPECT_FALSE(log.IsOpen());
    ASSERT_EQ(log.Open(path), std::nullopt);
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(ReadFile(path), header);
}

TEST_F(SampleLogTest, AnEmptyFileGetsTheHeader) {
    WriteFile(path, "");
    SampleLog log(&FakeNow);
    ASSERT_EQ(log.Open(path), std::nullopt);
    EXPECT_EQ(ReadFile(path), header);
}

TEST_F(SampleLogTest, ANewFileIsCreatedWithTheModeTheUmaskLeaves) {
    const mode_t previous = ::umask(022);
    {
        SampleLog log(&FakeNow);
        ASSERT_EQ(log.Open(path), std::nullopt);
    }
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(SampleLogTest, ASecondOpenAppendsWithoutAnotherHeader) {
    {
        SampleLog log(&FakeNow);
        ASSERT_EQ(log.Open(path), std::nullopt);
        Add(log, 1);
    }
    {
        SampleLog log(&FakeNow);
        ASSERT_EQ(log.Open(path), std::nullopt);
        EXPECT_EQ(ReadFile(path), header + Line(1));
        Add(log, 2);
        ASSERT_EQ(log.Flush(), std::nullopt);
    }
    EXPECT_EQ(ReadFile(path), header + Line(1) + Line(2));
}

// A file that Zarvel did not write is refused and left as it is: lines
// appended to it would have no header, or another file's header.
TEST_F(SampleLogTest, AFileThatIsNotALogOfOursIsRefusedAndLeftAsItIs) {
    const std::string notOurs = "Could not use the log " + path.string() +
                                ": it is not a log of Zarvel's: its first line is not "
                                "time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,"
                                "asleep_seconds,open_seconds,write_seconds,flush_seconds,close_seconds,"
                                "delete_seconds,reason,others; it was left as it is.";
    const std::string headerLine = header.substr(0, header.size() - 1);
    struct Row {
        const char* what;
        std::string contents;
    };
    const Row rows[] = {
        {"lines written by hand", "written by hand, no header\n"},
        {"the header without its line break", headerLine},
        {"the header cut short", header.substr(0, 10)},
        {"the header with CR LF", headerLine + "\r\n" + Line(1)},
        {"the header with another column", headerLine + ",comment\n"},
        {"another program's CSV", "a,b,c\n1,2,3\n"},
        {"a blank first line", "\n" + header},
        {"bytes that are not text", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WriteFile(path, row.contents);
        const PathState before = StateOf(path);
        SampleLog log(&FakeNow);
        EXPECT_EQ(log.Open(path), notOurs);
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(StateOf(path), before);
    }
}

// A log with a header we do not write, such as the first seven of our
// columns: lines appended to it would not match its header. Refused with
// what a log must begin with, and left as it is. A log of an older Zarvel,
// of the ten columns before the phases came, is refused with the columns it
// lacks.
TEST_F(SampleLogTest, AnOlderLogIsRefusedWithWhatItLacksAndLeftAsItIs) {
    const std::string refused = "Could not use the log " + path.string() +
                                ": it is not a log of Zarvel's: its first line is not "
                                "time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,"
                                "asleep_seconds,open_seconds,write_seconds,flush_seconds,close_seconds,"
                                "delete_seconds,reason,others; it was left as it is.";
    const std::string older =
        "Could not use the log " + path.string() +
        ": it is a log of an older Zarvel, without the columns open_seconds,"
        "write_seconds,flush_seconds,close_seconds,delete_seconds,reason,others that this "
        "Zarvel writes: name a new file for the log; it was left as it is.";
    // And one of the columns up to the reason, before the others came.
    const std::string withoutOthers = "Could not use the log " + path.string() +
                                      ": it is a log of an older Zarvel, without the column others that this "
                                      "Zarvel writes: name a new file for the log; it was left as it is.";
    const std::string reason = header.substr(0, header.size() - std::string(",others\n").size());
    const std::string old = "time,run,sample,seconds,size_kb,folder,sync\n";
    const std::string split =
        "time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,asleep_seconds";
    const struct {
        std::string contents;
        const std::string& message;
    } cases[] = {
        {old, refused},
        {old + "2026-12-16T13:03:29.345+00:00,3,17,0.0123,2000,/home/me,no\n", refused},
        {old + std::string(200, 'x'), refused},
        {split + "\n", older},
        {split + "\r\n", older},
        {split + "\n2026-12-16T13:03:29.345+00:00,3,17,0.0123,2000,/home/me,no,,,\n", older},
        {split, refused},  // no line break: not a header of any Zarvel's
        {split + ",comment\n", refused},
        {reason + "\n", withoutOthers},
        {reason + "\n2026-12-16T13:03:29.345+00:00,3,17,0.0123,2000,/home/me,no,,,,,,,,,\n", withoutOthers},
        {reason + ",comment\n", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        WriteFile(path, c.contents);
        const PathState before = StateOf(path);
        SampleLog log(&FakeNow);
        EXPECT_EQ(log.Open(path), c.message);
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(StateOf(path), before);
    }
}

TEST_F(SampleLogTest, AFileThatBeginsWithOurHeaderIsAppendedTo) {
    for (const std::string& old : {header, header + Line(1), header + Line(1) + Line(2)}) {
        WriteFile(path, old);
        {
            SampleLog log(&FakeNow);
            ASSERT_EQ(log.Open(path), std::nullopt);
            Add(log, 7);
        }
        EXPECT_EQ(ReadFile(path), old + Line(7));
    }
}

TEST_F(SampleLogTest, LinesWaitForASecondSinceTheLastWrite) {
    SampleLog log(&FakeNow);
    ASSERT_EQ(log.Open(path), std::nullopt);
    Add(log, 1);
    fakeNow += 500ms;
    Add(log, 2);
    fakeNow += 499ms;
    Add(log, 3);
    EXPECT_EQ(fs::file_size(path), header.size());

    fakeNow += 1ms;
    Add(log, 4);
    const std::string firstSecond = header + Line(1) + Line(2) + Line(3) + Line(4);
    EXPECT_EQ(ReadFile(path), firstSecond);

    fakeNow += 999ms;
    Add(log, 5);
    EXPECT_EQ(ReadFile(path), firstSecond);
    ASSERT_EQ(log.Flush(), std::nullopt);
    EXPECT_EQ(ReadFile(path), firstSecond + Line(5));

    // The explicit Flush counts as the last write.
    fakeNow += 1ms;
    Add(log, 6);
    EXPECT_EQ(ReadFile(path), firstSecond + Line(5));
    ASSERT_EQ(log.Flush(), std::nullopt);
    ASSERT_EQ(log.Flush(), std::nullopt);
    EXPECT_EQ(ReadFile(path), firstSecond + Line(5) + Line(6));
}

// Before each cycle the run asks for the lines due: they go out once the
// oldest has waited half a second, so that a sample reaches the file within
// 0.5 s plus the cycle then in progress.
TEST_F(SampleLogTest, DueLinesGoOutOnceTheOldestHasWaitedHalfASecond) {
    SampleLog log(&FakeNow);
    ASSERT_EQ(log.Open(path), std::nullopt);
    ASSERT_EQ(log.FlushDue(), std::nullopt);  // nothing waits: nothing to write
    EXPECT_EQ(ReadFile(path), header);

    Add(log, 1);
    fakeNow += 300ms;
    Add(log, 2);
    fakeNow += 199ms;
    ASSERT_EQ(log.FlushDue(), std::nullopt);
    EXPECT_EQ(ReadFile(path), header);  // the oldest has waited 499 ms
    fakeNow += 1ms;
    ASSERT_EQ(log.FlushDue(), std::nullopt);
    const std::string firstTwo = header + Line(1) + Line(2);
    EXPECT_EQ(ReadFile(path), firstTwo);  // 500 ms: both go, the younger one too

    // The age counts from the oldest line that waits now, not from the last write.
    fakeNow += 400ms;
    Add(log, 3);
    fakeNow += 499ms;
    ASSERT_EQ(log.FlushDue(), std::nullopt);
    EXPECT_EQ(ReadFile(path), firstTwo);
    fakeNow += 1ms;
    ASSERT_EQ(log.FlushDue(), std::nullopt);
    EXPECT_EQ(ReadFile(path), firstTwo + Line(3));

    // A freeze: a line that has waited far longer goes at the first check after it.
    Add(log, 4);
    fakeNow += 5s;
    ASSERT_EQ(log.FlushDue(), std::nullopt);
    EXPECT_EQ(ReadFile(path), firstTwo + Line(3) + Line(4));
    ASSERT_EQ(log.FlushDue(), std::nullopt);
    EXPECT_EQ(ReadFile(path), firstTwo + Line(3) + Line(4));
}

// The recorder's side of it, as the run calls it before each cycle.
TEST_F(SampleLogTest, TheRecordersDueFlushIsTheLogs) {
    SampleLog log(&FakeNow);
    ASSERT_EQ(log.Open(path), std::nullopt);
    SampleRecorder& recorder = log;
    Add(log, 1);
    ASSERT_EQ(recorder.FlushDueRecords(), std::nullopt);
    EXPECT_EQ(ReadFile(path), header);
    fakeNow += SampleLog::kMaxAge;
    ASSERT_EQ(recorder.FlushDueRecords(), std::nullopt);
    EXPECT_EQ(ReadFile(path), header + Line(1));
}

TEST_F(SampleLogTest, AMegabyteOfWaitingLinesGoesOutWithoutWaiting) {
    SampleLog log(&FakeNow);
    ASSERT_EQ(log.Open(path), std::nullopt);
    const std::size_t lineSize = Line(1).size();
    const std::size_t linesToFill = (SampleLog::kMaxWaiting + lineSize - 1) / lineSize;
    ZoneForTest zone("UTC0");
    const SampleRecord record = Record(1);
    for (std::size_t i = 1; i < linesToFill; ++i) ASSERT_EQ(log.Add(record), std::nullopt);
    EXPECT_EQ(fs::file_size(path), header.size());
    ASSERT_EQ(log.Add(record), std::nullopt);
    EXPECT_EQ(fs::file_size(path), header.size() + linesToFill * lineSize);
}

TEST_F(SampleLogTest, TheEndWritesWhatWaits) {
    {
        SampleLog log(&FakeNow);
        ASSERT_EQ(log.Open(path), std::nullopt);
        Add(log, 1);
        EXPECT_EQ(ReadFile(path), header);
    }
    EXPECT_EQ(ReadFile(path), header + Line(1));
}

TEST_F(SampleLogTest, OpeningAnotherFileFinishesTheFirst) {
    const fs::path other = dir / "other.csv";
    SampleLog log(&FakeNow);
    ASSERT_EQ(log.Open(path), std::nullopt);
    Add(log, 1);
    ASSERT_EQ(log.Open(other), std::nullopt);
    EXPECT_EQ(ReadFile(path), header + Line(1));
    Add(log, 2);
    ASSERT_EQ(log.Flush(), std::nullopt);
    EXPECT_EQ(ReadFile(other), header + Line(2));
    EXPECT_EQ(ReadFile(path), header + Line(1));
}

TEST_F(SampleLogTest, TheSteadyClockDecidesByDefault) {
    SampleLog log;
    ASSERT_EQ(log.Open(path), std::nullopt);
    Add(log, 1);
    std::this_thread::sleep_for(1010ms);
    Add(log, 2);
    EXPECT_EQ(ReadFile(path), header + Line(1) + Line(2));
}

TEST_F(SampleLogTest, OpenNamesTheFileAndTheSystemsError) {
    for (const Unopenable& row : UnopenablePlaces(dir.path())) {
        SampleLog log(&FakeNow);
        EXPECT_EQ(log.Open(row.path), Message("open", row.path, row.code));
        EXPECT_FALSE(log.IsOpen());
    }
}

TEST_F(SampleLogTest, OpenRefusesAFileWeMayNotWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file whatever its mode";
    WriteFile(path, "");
    ::chmod(path.c_str(), 0444);
    SampleLog log(&FakeNow);
    EXPECT_EQ(log.Open(path), Message("open", path, EACCES));
    EXPECT_FALSE(log.IsOpen());
}

// /dev/full opens, has no size, and refuses every write with ENOSPC.
TEST_F(SampleLogTest, AHeaderThatCannotBeWrittenFailsTheOpen) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    SampleLog log(&FakeNow);
    EXPECT_EQ(log.Open("/dev/full"), Message("write", "/dev/full", ENOSPC));
    EXPECT_FALSE(log.IsOpen());
}

std::string Missing(int samples) {
    return " " + std::to_string(samples) + (samples == 1 ? " sample" : " samples") + " did not reach it.";
}

// A file-size limit lets a flush write up to the limit and refuses the rest
// with EFBIG: the log is cut back to its last whole line, the message counts
// the samples that did not reach it, and once the limit is lifted the next
// flush writes them, each once.
TEST_F(SampleLogTest, AWriteCutShortKeepsWholeLinesAndTheRestIsTriedAgain) {
    const std::size_t line = Line(1).size();
    struct Row {
        const char* what;
        std::size_t limit;  // bytes the file may hold
        int kept;           // whole lines that stay
    };
    const Row rows[] = {
        {"no byte more", header.size(), 0},
        {"one byte more", header.size() + 1, 0},
        {"half of the first line", header.size() + line / 2, 0},
        {"the first line but its line break", header.size() + line - 1, 0},
        {"the first line exactly", header.size() + line, 1},
        {"one line and a half", header.size() + line + line / 2, 1},
        {"all but the last byte", header.size() + 3 * line - 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(path);
        SampleLog log(&FakeNow);
        ASSERT_EQ(log.Open(path), std::nullopt);
        for (int n = 1; n <= 3; ++n) Add(log, n);

        std::optional<std::string> writeError;
        {
            FileSizeLimit limit(row.limit);
            writeError = log.Flush();
        }
        EXPECT_EQ(writeError, Message("write", path, EFBIG) + Missing(3 - row.kept));
        std::string wanted = header;
        for (int n = 1; n <= row.kept; ++n) wanted += Line(n);
        EXPECT_EQ(ReadFile(path), wanted);

        ASSERT_EQ(log.Flush(), std::nullopt);
        EXPECT_EQ(ReadFile(path), header + Line(1) + Line(2) + Line(3));
    }
}

// A file this open made is removed again when its header cannot be written;
// an empty file that was there stays, empty.
TEST_F(SampleLogTest, AHeaderRefusedByAFileSizeLimitLeavesNoNewFile) {
    {
        FileSizeLimit limit(0);
        SampleLog log(&FakeNow);
        EXPECT_EQ(log.Open(path), Message("write", path, EFBIG));
        EXPECT_FALSE(log.IsOpen());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::is_empty(dir.path()));

    WriteFile(path, "");
    const PathState before = StateOf(path);
    for (rlim_t bytes : {rlim_t{0}, rlim_t{10}}) {
        FileSizeLimit limit(bytes);
        SampleLog log(&FakeNow);
        EXPECT_EQ(log.Open(path), Message("write", path, EFBIG));
        EXPECT_EQ(StateOf(path).size, 0) << bytes;
    }
    EXPECT_EQ(StateOf(path).inode, before.inode);
}

// On a disk that is really full: a tmpfs of 64 KiB.
TEST_F(SampleLogTest, OnAFullDiskANewLogLeavesNoFileAndAFullLogKeepsWholeLines) {
    SmallTmpfs disk;
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs takes root and a mount namespace";
    const fs::path onDisk = disk / "samples.csv";

    disk.Fill();
    {
        SampleLog log(&FakeNow);
        EXPECT_EQ(log.Open(onDisk), Message("write", onDisk, ENOSPC));
    }
    EXPECT_FALSE(fs::exists(onDisk));
    disk.Empty();

    // Lines to fill three pages and more, with room for about two.
    SampleLog log(&FakeNow);
    ASSERT_EQ(log.Open(onDisk), std::nullopt);
    const int lines = static_cast<int>(3 * 4096 / Line(1).size()) + 1;
    for (int n = 1; n <= lines; ++n) Add(log, n);
    disk.FillLeaving(8192);
    const std::optional<std::string> writeError = log.Flush();
    ASSERT_NE(writeError, std::nullopt);
    const std::string held = ReadFile(onDisk);
    ASSERT_TRUE(held.starts_with(header)) << held;
    ASSERT_EQ(held.back(), '\n');
    const int kept = static_cast<int>(std::count(held.begin(), held.end(), '\n')) - 1;
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, lines);
    std::string wanted = header;
    for (int n = 1; n <= kept; ++n) wanted += Line(n);
    EXPECT_EQ(held, wanted);
    EXPECT_EQ(writeError, Message("write", onDisk, ENOSPC) + Missing(lines - kept));

    disk.Empty();
    ASSERT_EQ(log.Flush(), std::nullopt);
    for (int n = kept + 1; n <= lines; ++n) wanted += Line(n);
    EXPECT_EQ(ReadFile(onDisk), wanted);
}

// A pipe to another program (--log >(zstd > run.csv.zst)) gets the header and
// the lines; one that nobody reads is refused at once instead of blocking,
// and a reader that goes away makes the next write fail with EPIPE, not
// end the program.
class LogPipeTest : public SampleLogTest {
protected:
    LogPipeTest() {
        previous_ = std::signal(SIGPIPE, SIG_IGN);
        ::mkfifo(pipe.c_str(), 0600);
    }
    ~LogPipeTest() override {
        if (reader >= 0) ::close(reader);
        std::signal(SIGPIPE, previous_);
    }

    std::string ReadAll() {
        std::string got;
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(reader, buffer, sizeof buffer)) > 0) got.append(buffer, count);
        return got;
    }

    const fs::path pipe = dir / "pipe";
    int reader = -1;
    HangGuard guard;

private:
    void (*previous_)(int) = SIG_DFL;
};

TEST_F(LogPipeTest, APipeThatNobodyReadsIsRefusedAtOnce) {
    SampleLog log(&FakeNow);
    EXPECT_EQ(log.Open(pipe), "Could not use the log " + pipe.string() +
                                  ": it is a pipe with no reader; it was left as it is.");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"pipe"});
}

TEST_F(LogPipeTest, APipeWithAReaderGetsTheHeaderAndTheLines) {
    reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    SampleLog log(&FakeNow);
    ASSERT_EQ(log.Open(pipe), std::nullopt);
    EXPECT_EQ(ReadAll(), header);
    Add(log, 1);
    Add(log, 2);
    ASSERT_EQ(log.Flush(), std::nullopt);
    EXPECT_EQ(ReadAll(), Line(1) + Line(2));
    // Opened again: a pipe holds no header to check, so it gets one again.
    ASSERT_EQ(log.Open(pipe), std::nullopt);
    EXPECT_EQ(ReadAll(), header);
}

TEST_F(LogPipeTest, AReaderThatGoesAwayFailsTheWriteWithEPIPE) {
    reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    SampleLog log(&FakeNow);
    ASSERT_EQ(log.Open(pipe), std::nullopt);
    ::close(reader);
    reader = -1;
    Add(log, 1);
    Add(log, 2);
    EXPECT_EQ(log.Flush(), Message("write", pipe, EPIPE) + Missing(2));
    EXPECT_TRUE(log.IsOpen());
}

// The name's bytes are the file's, whatever the locale makes of them.
TEST_F(SampleLogTest, ANameThatIsNotUtf8NamesThatVeryFile) {
    const fs::path bad = dir / "bad\xff\xfe.csv";
    SampleLog log(&FakeNow);
    ASSERT_EQ(log.Open(bad), std::nullopt);
    EXPECT_EQ(log.Path(), bad);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"bad\xff\xfe.csv"});
    EXPECT_EQ(ReadFile(bad), header);
}

}  // namespace
}  // namespace zarvel
