#include "report/log_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "report/others_text.h"
#include "temp_dir.h"
#include "zone_for_test.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// Keeps every sample and the start of every run.
class KeptSamples : public LogSink {
public:
    void BeginRun(const LogRun& run, std::size_t index) override {
        begun.push_back(index);
        beganAt.push_back(static_cast<long long>(records.size()));
        (void)run;
    }
    void Take(const SampleRecord& record) override { records.push_back(record); }

    std::vector<SampleRecord> records;
    std::vector<std::size_t> begun;
    std::vector<long long> beganAt;
};

std::string Compressed(const std::string& text, int level = 3) {
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), level);
    EXPECT_FALSE(ZSTD_isError(size));
    packed.resize(size);
    return packed;
}

StampedSample Sample(long long run, long long number, float seconds, system_clock::time_point when) {
    StampedSample sample;
    sample.seconds = seconds;
    sample.stamp.when = when;
    sample.stamp.run = run;
    sample.stamp.number = number;
    sample.stamp.sizeKilobytes = 2000;
    return sample;
}

const system_clock::time_point kNoon = sys_days(2026y / 12 / 16) + 12h + 3min + 12s + 345ms;

std::string LineOf(long long run, long long number, float seconds, const fs::path& folder = "/var/tmp",
                   system_clock::time_point when = kNoon) {
    return CsvLine({Sample(run, number, seconds, when + milliseconds(number)), folder});
}

// A log of `count` samples of run 1 in /var/tmp.
std::string GoodLog(int count) {
    std::string text(kCsvHeader);
    for (int i = 1; i <= count; ++i) text += LineOf(1, i, 0.00025f + 0.000001f * static_cast<float>(i));
    return text;
}

// Reads the whole of `path` as a terminal does: Open, ReadSome to the end, Finish.
struct ReadOutcome {
    std::optional<std::string> openError;
    std::optional<std::string> readError;
    std::optional<std::string> finishError;
    long long samples = 0;
    long long badLines = 0;
    std::vector<LogLineError> firstBad;
    std::optional<std::string> damage;
    std::vector<std::string> warnings;
    std::vector<LogRun> runs;
};

ReadOutcome ReadWhole(const fs::path& path, std::size_t piece = 1 << 16, KeptSamples* kept = nullptr) {
    ReadOutcome outcome;
    LogReader reader;
    KeptSamples own;
    KeptSamples& sink = kept ? *kept : own;
    outcome.openError = reader.Open(path);
    if (outcome.openError) return outcome;
    // Bounded, so that a reader that never reaches its end fails instead of hanging.
    for (int call = 0; call < 100000 && !reader.AtEnd(); ++call) {
        outcome.readError = reader.ReadSome(sink, piece);
        if (outcome.readError) return outcome;
    }
    EXPECT_TRUE(reader.AtEnd());
    outcome.finishError = reader.Finish(sink);
    outcome.samples = reader.Samples();
    outcome.badLines = reader.BadLines();
    outcome.firstBad = reader.FirstBadLines();
    outcome.damage = reader.Damage();
    outcome.warnings = reader.Warnings();
    outcome.runs = reader.Runs();
    EXPECT_EQ(static_cast<long long>(sink.records.size()), reader.Samples());
    return outcome;
}

// Where each bad input is to be refused or warned of.
enum class Verdict { RefusedAtOpen, RefusedAtFinish, ReadWithWarnings, CutOffCompressed };

struct BadInput {
    const char* name;
    // Makes the input in `dir` and returns its path.
    std::function<fs::path(const fs::path& dir)> make;
    Verdict verdict;
    std::string said;  // in the message, beside the file's name
    long long samples = 0;
    long long badLine = 0;  // the first bad line's number, where one is named
};

fs::path Written(const fs::path& dir, const std::string& name, const std::string& contents) {
    WriteFile(dir / name, contents);
    return dir / name;
}

std::vector<BadInput> BadInputs() {
    const std::string megabyte(1 << 20, 'x');
    return {
        {"missing", [](const fs::path& dir) { return dir / "none.csv"; }, Verdict::RefusedAtOpen,
         "(error " + std::to_string(ENOENT) + ")"},
        {"under a file", [](const fs::path& dir) { return Written(dir, "plain", "x") / "log.csv"; },
         Verdict::RefusedAtOpen, "(error " + std::to_string(ENOTDIR) + ")"},
        {"a folder",
         [](const fs::path& dir) {
             fs::create_directory(dir / "folder");
             return dir / "folder";
         },
         Verdict::RefusedAtOpen, "it is a folder"},
        {"empty", [](const fs::path& dir) { return Written(dir, "empty.csv", ""); }, Verdict::RefusedAtOpen,
         "it is empty"},
        {"not a log", [](const fs::path& dir) { return Written(dir, "people.csv", "name,age\nbob,3\n"); },
         Verdict::RefusedAtOpen, "line 1, \"name,age\", is not the log's header"},
        {"ten columns of another's",
         [](const fs::path& dir) {
             return Written(dir, "ten.csv", "a,b,c,d,e,f,g,h,i,j\n1,2,3,4,5,6,7,8,9,10\n");
         },
         Verdict::RefusedAtOpen, "is not the log's header"},
        {"old seven columns",
         [](const fs::path& dir) {
             return Written(dir, "old.csv",
                            "time,run,sample,seconds,size_kb,folder,sync\n"
                            "2026-12-16T12:03:12.345+00:00,1,1,0.00025,2000,/var/tmp,no\n");
         },
         Verdict::RefusedAtOpen, "older Zarvel, with seven columns"},
        {"binary junk",
         [](const fs::path& dir) {
             std::string junk;
             for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) % 256);
             return Written(dir, "junk.bin", junk);
         },
         Verdict::RefusedAtOpen, "bytes that are not text"},
        {"gzip",
         [](const fs::path& dir) {
             return Written(dir, "log.csv.gz", std::string("\x1f\x8b\x08\0\0\0\0\0", 8));
         },
         Verdict::RefusedAtOpen, "bytes that are not text"},
        {"a first line of a megabyte",
         [=](const fs::path& dir) { return Written(dir, "long.csv", megabyte); }, Verdict::RefusedAtOpen,
         "line 1 is longer than 65536 bytes"},
        {"a header without its end",
         [](const fs::path& dir) { return Written(dir, "cut.csv", std::string(kCsvHeader.substr(0, 30))); },
         Verdict::RefusedAtOpen, "has no end and is no log's header"},
        {"compressed, cut before its first line",
         [](const fs::path& dir) {
             return Written(dir, "cut.csv.zst", Compressed(GoodLog(2)).substr(0, 12));
         },
         Verdict::RefusedAtOpen, "cut off before its first line ends"},
        {"the header alone",
         [](const fs::path& dir) { return Written(dir, "header.csv", std::string(kCsvHeader)); },
         Verdict::RefusedAtFinish, "holds no samples"},
        {"nothing parses",
         [](const fs::path& dir) {
             return Written(dir, "bad.csv", std::string(kCsvHeader) + "not,a,sample\n\x01\x02\x03\n");
         },
         Verdict::RefusedAtFinish, "2 lines did not parse; line 2: it has 3 cells, not the header's 17", 0,
         2},
        {"a truncated last line",
         [](const fs::path& dir) {
             const std::string cut = LineOf(1, 3, 0.0003f);
             return Written(dir, "cut.csv", GoodLog(2) + cut.substr(0, 40));
         },
         Verdict::ReadWithWarnings, "line 4: it is cut off", 2, 4},
        {"binary junk among the lines",
         [](const fs::path& dir) {
             return Written(dir, "junk.csv",
                            GoodLog(1) + std::string("\0\xff\xfe junk\0\n", 10) + LineOf(1, 2, 0.0003f));
         },
         Verdict::ReadWithWarnings, "line 3: it has 1 cell, not the header's 17", 2, 3},
        {"a line of a megabyte",
         [=](const fs::path& dir) {
             return Written(dir, "long.csv", GoodLog(1) + megabyte + "\n" + LineOf(1, 2, 0.0003f));
         },
         Verdict::ReadWithWarnings, "line 3: it is longer than 65536 bytes", 2, 3},
        {"a last line of a megabyte without its end",
         [=](const fs::path& dir) { return Written(dir, "long.csv", GoodLog(1) + megabyte); },
         Verdict::ReadWithWarnings, "line 3: it is longer than 65536 bytes", 1, 3},
        {"seconds that are no number",
         [](const fs::path& dir) {
             std::string line = LineOf(1, 2, 0.25f);
             line.replace(line.find(",0.25,"), 6, ",soon,");
             return Written(dir, "words.csv", GoodLog(1) + line + LineOf(1, 3, 0.0003f));
         },
         Verdict::ReadWithWarnings, "line 3: the seconds \"soon\" are not a number of seconds", 2, 3},
        {"a time in another form",
         [](const fs::path& dir) {
             std::string line = LineOf(1, 2, 0.0003f);
             line.replace(0, 29, "16/12/2026 12:03:12");
             return Written(dir, "time.csv", GoodLog(1) + line);
         },
         Verdict::ReadWithWarnings, "line 3: the time \"16/12/2026 12:03:12\" is not as", 1, 3},
        {"compressed and cut off",
         [](const fs::path& dir) {
             const std::string packed = Compressed(GoodLog(20000));
             return Written(dir, "cut.csv.zst", packed.substr(0, packed.size() / 2));
         },
         Verdict::CutOffCompressed, "is cut off after line", 1, 0},
    };
}

TEST(LogReaderBadInput, EachIsRefusedOrWarnedOfWithTheFileAndTheLine) {
    TempDir dir;
    for (const BadInput& input : BadInputs()) {
        SCOPED_TRACE(input.name);
        const fs::path path = input.make(dir.path());
        const ReadOutcome outcome = ReadWhole(path);
        EXPECT_FALSE(outcome.readError) << *outcome.readError;
        std::string message;
        switch (input.verdict) {
            case Verdict::RefusedAtOpen:
                ASSERT_TRUE(outcome.openError);
                message = *outcome.openError;
                EXPECT_NE(message.find(std::string(LogReader::kAccepted)), std::string::npos) << message;
                break;
            case Verdict::RefusedAtFinish:
                ASSERT_FALSE(outcome.openError) << *outcome.openError;
                ASSERT_TRUE(outcome.finishError);
                message = *outcome.finishError;
                EXPECT_EQ(outcome.samples, 0);
                break;
            case Verdict::ReadWithWarnings:
                ASSERT_FALSE(outcome.openError) << *outcome.openError;
                EXPECT_FALSE(outcome.finishError) << *outcome.finishError;
                EXPECT_EQ(outcome.samples, input.samples);
                EXPECT_EQ(outcome.badLines, 1);
                ASSERT_EQ(outcome.warnings.size(), 1u);
                message = outcome.warnings.front();
                break;
            case Verdict::CutOffCompressed:
                ASSERT_FALSE(outcome.openError) << *outcome.openError;
                EXPECT_FALSE(outcome.finishError) << *outcome.finishError;
                EXPECT_GE(outcome.samples, input.samples);
                EXPECT_LT(outcome.samples, 20000);
                ASSERT_TRUE(outcome.damage);
                message = *outcome.damage;
                break;
        }
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_NE(message.find(input.said), std::string::npos) << message;
        if (input.badLine > 0) {
            ASSERT_FALSE(outcome.firstBad.empty());
            EXPECT_EQ(outcome.firstBad.front().line, input.badLine);
        }
    }
}

TEST(LogReaderBadInput, AFileThatCannotBeReadIsRefusedWithTheSystemsWords) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const fs::path path = Written(dir.path(), "closed.csv", GoodLog(1));
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const ReadOutcome outcome = ReadWhole(path);
    ASSERT_TRUE(outcome.openError);
    EXPECT_NE(outcome.openError->find(path.string() + ": "), std::string::npos);
    EXPECT_NE(outcome.openError->find("(error " + std::to_string(EACCES) + ")"), std::string::npos);
}

// Every field of a sample, as the log writes it, comes back as it was.
TEST(LogReader, ReadsBackEverySampleAsTheLogWroteIt) {
    const ZoneForTest zone("NST+3:30");
    StampedSample full = Sample(1, 1, 0.0125f, kNoon);
    full.stamp.split = {0.001f, 0.0005f, 0.011f, SplitKind::Full};
    full.stamp.sync = true;
    StampedSample working = Sample(1, 2, 1.5e-5f, kNoon + 1ms);
    working.stamp.split = {1.5e-5f, 0, 0, SplitKind::WorkingOnly};
    working.stamp.sizeKilobytes = 0.5;
    const StampedSample bare = Sample(1, 3, 3.0f, kNoon + 2s);
    const std::vector<SampleRecord> written = {
        {full, "/var/tmp"},
        {working, "/home/me/a, b \"quoted\""},
        {bare, "/home/me/line\nbreak"},
        {Sample(1, 4, 3.0f, kNoon + 3s), "/var/tmp"},
    };
    TempDir dir;
    std::string text(kCsvHeader);
    for (const SampleRecord& record : written) text += CsvLine(record);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "CSV");
        const fs::path path =
            Written(dir.path(), compressed ? "log.zst" : "log.csv", compressed ? Compressed(text) : text);
        KeptSamples kept;
        const ReadOutcome outcome = ReadWhole(path, 7, &kept);
        ASSERT_FALSE(outcome.openError) << *outcome.openError;
        ASSERT_FALSE(outcome.finishError) << *outcome.finishError;
        EXPECT_EQ(outcome.badLines, 0) << outcome.warnings.front();
        ASSERT_EQ(kept.records.size(), written.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE(i);
            const SampleStamp& want = written[i].sample.stamp;
            const SampleStamp& got = kept.records[i].sample.stamp;
            EXPECT_EQ(kept.records[i].folder, written[i].folder);
            EXPECT_EQ(kept.records[i].sample.seconds, written[i].sample.seconds);
            EXPECT_EQ(got.when, want.when);
            EXPECT_EQ(got.run, want.run);
            EXPECT_EQ(got.number, want.number);
            EXPECT_EQ(got.sizeKilobytes, want.sizeKilobytes);
            EXPECT_EQ(got.sync, want.sync);
            EXPECT_EQ(got.split.kind, want.split.kind);
            EXPECT_EQ(got.split.working, want.split.working);
            EXPECT_EQ(got.split.waiting, want.split.waiting);
            EXPECT_EQ(got.split.asleep, want.split.asleep);
            EXPECT_FALSE(got.phases.measured);
            EXPECT_TRUE(std::isnan(got.deleteSeconds));
            EXPECT_EQ(got.reason, SleepReason::None);
        }
        // The folders, each once, and each sample's folder found by its index.
        ASSERT_EQ(outcome.runs.size(), 1u);
        EXPECT_EQ(kept.records[3].sample.stamp.folder, kept.records[0].sample.stamp.folder);
        EXPECT_NE(kept.records[1].sample.stamp.folder, kept.records[0].sample.stamp.folder);
    }
}

TEST(LogReader, ReadsTheColumnsItKnowsAfterTheTenAndSkipsOthers) {
    // The log's first ten columns, then the later ones in another order and one unknown.
    const std::string header = std::string(
                                   "time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,"
                                   "cpu_wait_seconds,asleep_seconds") +
                               ",open_seconds,write_seconds,future,flush_seconds,close_seconds,"
                               "delete_seconds,reason\n";
    const std::string start = "2026-12-16T12:03:12.345+00:00,1,";
    struct Case {
        const char* line;  // after the time and the run
        bool phases;
        float open, write, flush, close;
        float deleteSeconds;  // NaN for none
        SleepReason reason;
    };
    const float none = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"1,0.004,2000,/x,yes,0.001,0,0.003,0.0001,0.0002,42,0.003,0.0007,0.0006,device\n", true, 0.0001f,
         0.0002f, 0.003f, 0.0007f, 0.0006f, SleepReason::Device},
        {"2,0.004,2000,/x,no,,,,,,,,,,\n", false, 0, 0, 0, 0, none, SleepReason::None},
        {"3,0.004,2000,/x,no,,,,,,,,,0.5,writeback\n", false, 0, 0, 0, 0, 0.5f, SleepReason::Writeback},
        {"4,0.004,2000,/x,no,,,,1,2,,3,4,,journal\n", true, 1, 2, 3, 4, none, SleepReason::Journal},
        {"5,0.004,2000,/x,no,,,,,,,,,,something new\n", false, 0, 0, 0, 0, none, SleepReason::Unexplained},
    };
    std::string text = header;
    for (const Case& c : cases) text += start + c.line;
    // A line with some phases and not the others is a bad line.
    text += start + "6,0.004,2000,/x,no,,,,1,,,,,,\n";
    TempDir dir;
    KeptSamples kept;
    const ReadOutcome outcome = ReadWhole(Written(dir.path(), "later.csv", text), 1 << 16, &kept);
    ASSERT_FALSE(outcome.openError) << *outcome.openError;
    ASSERT_EQ(kept.records.size(), std::size(cases));
    EXPECT_EQ(outcome.badLines, 1);
    ASSERT_EQ(outcome.firstBad.size(), 1u);
    EXPECT_EQ(outcome.firstBad.front().line, 7);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        const SampleStamp& stamp = kept.records[i].sample.stamp;
        EXPECT_EQ(stamp.phases.measured, cases[i].phases);
        EXPECT_EQ(stamp.phases.open, cases[i].open);
        EXPECT_EQ(stamp.phases.write, cases[i].write);
        EXPECT_EQ(stamp.phases.flush, cases[i].flush);
        EXPECT_EQ(stamp.phases.close, cases[i].close);
        if (std::isnan(cases[i].deleteSeconds)) {
            EXPECT_TRUE(std::isnan(stamp.deleteSeconds));
        } else {
            EXPECT_EQ(stamp.deleteSeconds, cases[i].deleteSeconds);
        }
        EXPECT_EQ(stamp.reason, cases[i].reason);
    }
}

// The others' cell comes back as OtherWriters, its window from 2 s before
// the sample to its end; an empty cell is a sample without, and a cell that
// is not the others' text makes a bad line that says so. A log without the
// column (the previous test's) reads as before.
TEST(LogReader, ReadsWhoElseWasWritingBack) {
    const std::string start = "2026-12-16T12:03:12.345+00:00,1,";
    const std::string reasonAt = ",0.5,2000,/x,no,,,,,,,,,writeback,";
    std::string text(kCsvHeader);
    text += start + "1" + reasonAt +
            "nightly-backup[4242] (backup.service) 480 MiB 93 %; rsync[977] 20 MiB 4 %\n";
    text += start + "2" + reasonAt + "\n";
    text += start + "3" + reasonAt +
            "\"no other writer seen; 3 processes of other users not read; run as root to name them; "
            "stuck: jbd2/vda1-8 in jbd2_journal_commit_transaction, kworker/u16:2 in io_schedule\"\n";
    text += start + "4" + reasonAt + "a lot of writing\n";
    text += start + "5" + reasonAt + "backup.service 1 GiB 99 %\n";
    TempDir dir;
    KeptSamples kept;
    const ReadOutcome outcome = ReadWhole(Written(dir.path(), "others.csv", text), 1 << 16, &kept);
    ASSERT_FALSE(outcome.openError) << *outcome.openError;
    ASSERT_EQ(kept.records.size(), 4u);
    ASSERT_EQ(outcome.firstBad.size(), 1u);
    EXPECT_EQ(outcome.firstBad.front().line, 5);
    EXPECT_NE(outcome.firstBad.front().what.find("others"), std::string::npos)
        << outcome.firstBad.front().what;
    EXPECT_NE(outcome.firstBad.front().what.find("a lot of writing"), std::string::npos);

    const std::shared_ptr<const OtherWriters>& first = kept.records[0].sample.others;
    ASSERT_TRUE(first);
    const system_clock::time_point when = kept.records[0].sample.stamp.when;
    EXPECT_EQ(first->from, when - 2s);
    EXPECT_EQ(first->to, when + 500ms);
    ASSERT_EQ(first->writers.size(), 2u);
    EXPECT_EQ(first->writers[0].pid, 4242);
    EXPECT_EQ(first->writers[0].command, "nightly-backup");
    EXPECT_EQ(first->writers[0].unit, "backup.service");
    EXPECT_EQ(first->writers[0].writeBytes, 480u << 20);
    EXPECT_DOUBLE_EQ(first->writers[0].share, 0.93);
    EXPECT_EQ(first->writers[1].command, "rsync");
    EXPECT_EQ(first->source, WritersSource::Proc);

    EXPECT_FALSE(kept.records[1].sample.others);

    const std::shared_ptr<const OtherWriters>& third = kept.records[2].sample.others;
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->writers.empty());
    EXPECT_EQ(third->notRead, 3);
    ASSERT_EQ(third->stuck.size(), 2u);
    EXPECT_EQ(third->stuck[1].command, "kworker/u16:2");
    EXPECT_EQ(third->stuck[1].wchan, "io_schedule");

    const std::shared_ptr<const OtherWriters>& cgroup = kept.records[3].sample.others;
    ASSERT_TRUE(cgroup);
    ASSERT_EQ(cgroup->writers.size(), 1u);
    EXPECT_EQ(cgroup->writers[0].pid, 0);
    EXPECT_EQ(cgroup->writers[0].unit, "backup.service");
    EXPECT_EQ(cgroup->source, WritersSource::Cgroup);
}

// A log that SampleLog writes reads back to the same others' text.
TEST(LogReader, TheOthersGoRoundTheLog) {
    TempDir dir;
    const fs::path path = dir / "round.csv";
    auto others = std::make_shared<OtherWriters>();
    others->writers = {{4242, "nightly-backup", "", 480u << 20, 0.93}};
    others->notRead = 1;
    {
        SampleLog log;
        ASSERT_FALSE(log.Open(path));
        StampedSample stall = Sample(1, 1, 0.5f, kNoon);
        stall.others = others;
        ASSERT_FALSE(log.Add({stall, "/var/tmp"}));
        ASSERT_FALSE(log.Add({Sample(1, 2, 0.001f, kNoon + 1s), "/var/tmp"}));
        ASSERT_FALSE(log.Close());
    }
    KeptSamples kept;
    const ReadOutcome outcome = ReadWhole(path, 1 << 16, &kept);
    ASSERT_FALSE(outcome.openError) << *outcome.openError;
    ASSERT_EQ(kept.records.size(), 2u);
    ASSERT_TRUE(kept.records[0].sample.others);
    EXPECT_EQ(OthersText(*kept.records[0].sample.others), OthersText(*others));
    EXPECT_FALSE(kept.records[1].sample.others);
}

// Runs told apart by their number, and a run 1 after a run 1 (two program
// starts on one log) as a run of its own; each with its folder and file
// system from the runs file that SampleLog writes beside the log.
TEST(LogReader, TellsRunsApartAndFindsThemInTheRunsFile) {
    TempDir dir;
    const fs::path path = dir / "runs.csv";
    struct Written {
        long long run;
        fs::path folder;
        const char* fileSystem;
        int samples;
    };
    const Written runs[] = {
        {1, "/var/tmp", "ext4 on / from /dev/vda; options: relatime", 3},
        {2, "/home/me: odd", "tmpfs on /home/me: odd from tmpfs", 2},
        {1, "/var/tmp", "xfs on /var from /dev/sdb1; device: sdb1", 4},
    };
    for (const Written& run : runs) {
        SampleLog log;
        ASSERT_FALSE(log.Open(path));
        ASSERT_FALSE(log.NoteRun(run.run, run.folder, run.fileSystem, 2000, run.run == 2, run.run == 2));
        for (int i = 1; i <= run.samples; ++i)
            ASSERT_FALSE(log.Add({Sample(run.run, i, 0.001f, kNoon + seconds(i)), run.folder}));
        ASSERT_FALSE(log.Close());
    }
    KeptSamples kept;
    const ReadOutcome outcome = ReadWhole(path, 1 << 16, &kept);
    ASSERT_FALSE(outcome.openError) << *outcome.openError;
    ASSERT_EQ(outcome.runs.size(), std::size(runs));
    EXPECT_EQ(kept.begun, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(kept.beganAt, (std::vector<long long>{0, 3, 5}));
    long long line = 2;
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        SCOPED_TRACE(i);
        const LogRun& run = outcome.runs[i];
        EXPECT_EQ(run.run, runs[i].run);
        EXPECT_EQ(run.folder, runs[i].folder);
        EXPECT_EQ(run.samples, runs[i].samples);
        EXPECT_EQ(run.firstLine, line);
        EXPECT_TRUE(run.noted);
        EXPECT_EQ(run.fileSystem, runs[i].fileSystem);
        EXPECT_EQ(run.writes, runs[i].run == 2 ? "each flushed to the disk, one system call per 16-byte write"
                                               : "through the page cache");
        EXPECT_EQ(run.first, kNoon + 1s);
        EXPECT_EQ(run.last, kNoon + seconds(runs[i].samples));
        line += runs[i].samples;
    }
}

TEST(LogReader, ALogWithoutItsRunsFileHasItsRunsAllTheSame) {
    TempDir dir;
    const ReadOutcome outcome = ReadWhole(Written(dir.path(), "alone.csv", GoodLog(5)));
    ASSERT_EQ(outcome.runs.size(), 1u);
    EXPECT_FALSE(outcome.runs.front().noted);
    EXPECT_EQ(outcome.runs.front().fileSystem, "");
    EXPECT_EQ(outcome.runs.front().folder, "/var/tmp");
    EXPECT_EQ(outcome.runs.front().samples, 5);
}

// A log that another Zarvel is still writing: each call takes the whole
// lines that are there, and a line cut off waits for its end.
TEST(LogReader, FollowsAGrowingLog) {
    TempDir dir;
    const fs::path path = dir / "growing.csv";
    const std::string third = LineOf(1, 3, 0.0003f);
    struct Step {
        std::string appended;
        long long samples;  // after the call
    };
    const Step steps[] = {
        {GoodLog(2), 2},
        {third.substr(0, 20), 2},
        {third.substr(20, 10), 2},
        {third.substr(30), 3},
        {"", 3},
        {LineOf(1, 4, 0.0003f) + LineOf(2, 1, 0.0004f), 5},
    };
    WriteFile(path, "");
    LogReader reader;
    KeptSamples kept;
    bool opened = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.appended);
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << step.appended;
        }
        if (!opened) {
            ASSERT_FALSE(reader.Open(path));
            opened = true;
        }
        ASSERT_FALSE(reader.ReadSome(kept));
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_EQ(reader.Samples(), step.samples);
        EXPECT_EQ(reader.BadLines(), 0);
    }
    EXPECT_EQ(reader.Runs().size(), 2u);
    EXPECT_FALSE(reader.Finish(kept));
    EXPECT_EQ(kept.records.size(), 5u);
}

// The same for a compressed log that grows frame by frame, as zstd writes it.
TEST(LogReader, FollowsAGrowingCompressedLog) {
    TempDir dir;
    const fs::path path = dir / "growing.csv.zst";
    // zstd hands out a block of up to 128 KiB once it has all of it: the
    // first half holds some blocks whole.
    const std::string whole = Compressed(GoodLog(10000));
    LogReader reader;
    KeptSamples kept;
    WriteFile(path, whole.substr(0, whole.size() / 2));
    const std::optional<std::string> openError = reader.Open(path);
    ASSERT_FALSE(openError) << *openError;
    ASSERT_FALSE(reader.ReadSome(kept));
    const long long early = reader.Samples();
    EXPECT_GT(early, 0);
    EXPECT_LT(early, 10000);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << whole.substr(whole.size() / 2);
    }
    for (int call = 0; call < 100 && !reader.AtEnd(); ++call) ASSERT_FALSE(reader.ReadSome(kept));
    ASSERT_FALSE(reader.ReadSome(kept));
    EXPECT_EQ(reader.Samples(), 10000);
    EXPECT_FALSE(reader.Finish(kept));
    EXPECT_FALSE(reader.Damage());
    EXPECT_EQ(reader.BytesRead(), whole.size());
}

// Reading in any size of piece gives the same samples; the progress counts the file's bytes.
TEST(LogReader, PiecesOfAnySizeReadTheSameAndCountTheBytes) {
    TempDir dir;
    const std::string text = GoodLog(500);
    for (const bool compressed : {false, true}) {
        const std::string contents = compressed ? Compressed(text, 19) : text;
        const fs::path path = Written(dir.path(), compressed ? "p.zst" : "p.csv", contents);
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{100}, std::size_t{4096}, std::size_t{1} << 22}) {
            SCOPED_TRACE(std::to_string(piece) + (compressed ? " compressed" : ""));
            LogReader reader;
            KeptSamples kept;
            ASSERT_FALSE(reader.Open(path));
            EXPECT_EQ(reader.TotalBytes(), contents.size());
            EXPECT_EQ(reader.Compressed(), compressed);
            for (int call = 0; call < 1000000 && !reader.AtEnd(); ++call)
                ASSERT_FALSE(reader.ReadSome(kept, piece));
            ASSERT_FALSE(reader.Finish(kept));
            EXPECT_EQ(kept.records.size(), 500u);
            EXPECT_EQ(kept.records.back().sample.stamp.number, 500);
            EXPECT_EQ(reader.BytesRead(), contents.size());
            EXPECT_EQ(reader.Lines(), 501);
        }
    }
}

TEST(LogReader, ALastLineWithoutItsEndIsTakenWhenItParses) {
    TempDir dir;
    std::string text = GoodLog(3);
    text.pop_back();
    const ReadOutcome outcome = ReadWhole(Written(dir.path(), "noend.csv", text));
    EXPECT_FALSE(outcome.finishError);
    EXPECT_EQ(outcome.samples, 3);
    EXPECT_EQ(outcome.badLines, 0);
    EXPECT_TRUE(outcome.warnings.empty());
}

TEST(LogReader, LinesEndedWithCarriageReturnsToo) {
    TempDir dir;
    std::string text;
    for (char c : GoodLog(3)) {
        if (c == '\n') text += '\r';
        text += c;
    }
    const ReadOutcome outcome = ReadWhole(Written(dir.path(), "crlf.csv", text));
    EXPECT_FALSE(outcome.openError);
    EXPECT_EQ(outcome.samples, 3);
    EXPECT_EQ(outcome.badLines, 0);
}

// Two zstd frames one after the other, as `cat a.zst b.zst` makes them, are one log.
TEST(LogReader, ConcatenatedFramesAreOneLog) {
    TempDir dir;
    const std::string text = GoodLog(10);
    const std::size_t cut = text.find('\n', text.size() / 2) + 1;
    const fs::path path =
        Written(dir.path(), "two.zst", Compressed(text.substr(0, cut)) + Compressed(text.substr(cut)));
    const ReadOutcome outcome = ReadWhole(path);
    EXPECT_FALSE(outcome.damage);
    EXPECT_EQ(outcome.samples, 10);
}

TEST(LogReader, ManyBadLinesAreCountedAndTheFirstFewNamed) {
    TempDir dir;
    std::string text = GoodLog(1);
    for (int i = 0; i < 25; ++i) text += "bad\n";
    const ReadOutcome outcome = ReadWhole(Written(dir.path(), "many.csv", text));
    EXPECT_EQ(outcome.samples, 1);
    EXPECT_EQ(outcome.badLines, 25);
    ASSERT_EQ(outcome.firstBad.size(), 10u);
    EXPECT_EQ(outcome.firstBad[9].line, 12);
    ASSERT_EQ(outcome.warnings.size(), 1u);
    EXPECT_NE(outcome.warnings.front().find("25 lines did not parse and were skipped: line 3: "),
              std::string::npos);
}

}  // namespace
}  // namespace zarvel
