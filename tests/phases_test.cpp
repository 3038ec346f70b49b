// The phases of a sample, the timed delete and the slow deletes: in the
// engine, the log, and the texts and formats that show them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "chart/chart_rows.h"
#include "chart/readout.h"
#include "engine/files/phase_marks.h"
#include "engine/files/test_files.h"
#include "engine/run/cycle_loop.h"
#include "engine/tally/run_tally.h"
#include "engine/tally/slow_deletes.h"
#include "report/largest_table.h"
#include "report/log_reader.h"
#include "report/phase_text.h"
#include "report/report_text.h"
#include "report/run_report.h"
#include "report/sample_log.h"
#include "report/terminal_report.h"
#include "temp_dir.h"
#include "zone_for_test.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Clock::time_point At(std::chrono::nanoseconds since) { return Clock::time_point(since); }

TEST(PhasesOf, EachPhaseIsTheDifferenceOfItsReadingsAndTheyAddUpToTheSample) {
    struct Case {
        const char* what;
        std::int64_t t0, opened, written, flushed, t1;  // ns
        float open, write, flush, close;
    };
    const Case cases[] = {
        {"every phase", 1000, 1100, 3400, 3400, 3600, 100e-9f, 2300e-9f, 0.0f, 200e-9f},
        {"with a flush", 0, 5'000, 6'000, 1'006'000, 1'007'000, 5e-6f, 1e-6f, 1e-3f, 1e-6f},
        {"nothing but the open", 0, 7'000'000, 7'000'000, 7'000'000, 7'000'000, 7e-3f, 0, 0, 0},
        // None should come out of order; if one did, it counts as the one before.
        {"a reading before the one before", 1000, 900, 2000, 1500, 2500, 0, 1000e-9f, 0, 500e-9f},
        {"the end before the flush", 0, 10, 20, 30, 25, 10e-9f, 10e-9f, 10e-9f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PhaseMarks marks{At(std::chrono::nanoseconds(c.opened)),
                               At(std::chrono::nanoseconds(c.written)),
                               At(std::chrono::nanoseconds(c.flushed))};
        const SamplePhases phases =
            PhasesOf(At(std::chrono::nanoseconds(c.t0)), marks, At(std::chrono::nanoseconds(c.t1)));
        EXPECT_TRUE(phases.measured);
        EXPECT_FLOAT_EQ(phases.open, c.open);
        EXPECT_FLOAT_EQ(phases.write, c.write);
        EXPECT_FLOAT_EQ(phases.flush, c.flush);
        EXPECT_FLOAT_EQ(phases.close, c.close);
        EXPECT_GE(phases.open, 0.0f);
        EXPECT_GE(phases.close, 0.0f);
    }
    // Whole nanoseconds add up exactly; as floats within their rounding.
    const Clock::time_point t0 = At(123'456'789'012ns);
    const PhaseMarks marks{t0 + 12'345ns, t0 + 2'012'345ns, t0 + 2'012'345ns};
    const Clock::time_point t1 = t0 + 2'099'999ns;
    const SamplePhases phases = PhasesOf(t0, marks, t1);
    const double sum = double{phases.open} + phases.write + phases.flush + phases.close;
    EXPECT_NEAR(sum, ElapsedSeconds(t0, t1), 1e-7 * ElapsedSeconds(t0, t1));
}

// A sync call that takes at least a millisecond, by the clock the samples are
// read from, without sleeping, and notes when it began and ended: the flush
// must be where it is timed.
Clock::time_point syncBegan, syncEnded;
int SlowSync(int) {
    syncBegan = Clock::now();
    const Clock::time_point until = syncBegan + 1ms;
    while (Clock::now() < until) {
    }
    syncEnded = Clock::now();
    return 0;
}

TEST(WriteTestFile, TheMarksFallBetweenTheCallsAndTheFlushIsTimedOnlyWithSync) {
    TempDir dir;
    TestFolder folder;
    ASSERT_FALSE(folder.Open(dir.path()));
    FileChannel channel;
    channel.SetSyncCall(&SlowSync);
    for (bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "sync" : "no sync");
        PhaseMarks marks;
        const Clock::time_point t0 = Clock::now();
        ASSERT_EQ(WriteTestFile(channel, folder, "tmp1.raw", 64, sync, &marks), std::nullopt);
        const Clock::time_point t1 = Clock::now();
        EXPECT_LE(t0, marks.opened);
        EXPECT_LE(marks.opened, marks.written);
        EXPECT_LE(marks.written, marks.flushed);
        EXPECT_LE(marks.flushed, t1);
        const SamplePhases phases = PhasesOf(t0, marks, t1);
        if (sync) {
            EXPECT_LE(marks.written, syncBegan);
            EXPECT_LE(syncEnded, marks.flushed);
            EXPECT_GE(phases.flush, 1e-3f);
        } else {
            EXPECT_EQ(marks.flushed, marks.written);
            EXPECT_EQ(phases.flush, 0.0f);
        }
        EXPECT_EQ(ReadFile(dir / "tmp1.raw"), std::string(1024, 'a'));
        ASSERT_EQ(DeleteTestFile(folder, "tmp1.raw"), std::nullopt);
    }
    // Without marks nothing is read, and the file is the same.
    ASSERT_EQ(WriteTestFile(channel, folder, "tmp2.raw", 64, true), std::nullopt);
    EXPECT_EQ(ReadFile(dir / "tmp2.raw"), std::string(1024, 'a'));
}

// What reached a consumer or the observer, in order.
class Consumer : public SampleConsumer {
public:
    explicit Consumer(std::vector<std::string>& events) : events_(events) {}
    std::vector<StampedSample> taken, deleted;
    std::optional<RunError> Take(const StampedSample& sample) override {
        taken.push_back(sample);
        events_.push_back("keep " + std::to_string(sample.stamp.number));
        return std::nullopt;
    }
    std::optional<RunError> TakeDelete(const StampedSample& sample) override {
        deleted.push_back(sample);
        events_.push_back("delete " + std::to_string(sample.stamp.number));
        return std::nullopt;
    }

private:
    std::vector<std::string>& events_;
};

class Host : public RunObserver {
public:
    explicit Host(std::vector<std::string>& events) : events_(events) {}
    bool deleteTicked = true;
    std::function<void(PumpPoint)> script;
    std::optional<RunError> showError;
    std::vector<StampedSample> shownDeletes;
    bool DeleteTicked() const override { return deleteTicked; }
    void PumpEvents(PumpPoint at) override {
        events_.push_back("pump " + std::to_string(at.cycle) + "." + std::to_string(at.pump));
        if (script) script(at);
    }
    std::optional<RunError> Show(const JudgedSample& judged) override {
        events_.push_back("show " + std::to_string(judged.sample.stamp.number));
        return showError;
    }
    void ShowDelete(const StampedSample& sample) override {
        shownDeletes.push_back(sample);
        events_.push_back("shown delete " + std::to_string(sample.stamp.number));
    }

private:
    std::vector<std::string>& events_;
};

class CyclePhasesTest : public ::testing::Test {
protected:
    CyclePhasesTest() { EXPECT_FALSE(folder.Open(dir.path())); }
    std::optional<RunError> Go(RunTally* tally = nullptr) {
        SampleConsumer* consumers[] = {&consumer};
        return loop.RunCycles(folder, nullptr, settings, host, {tally, consumers});
    }
    void StopAt(long long cycle) {
        host.script = [this, cycle](PumpPoint at) {
            if (at.cycle == cycle && at.pump == 4) loop.Stop();
        };
    }

    TempDir dir;
    TestFolder folder;
    CycleLoop loop;
    std::vector<std::string> events;
    Consumer consumer{events};
    Host host{events};
    CycleSettings settings{64, 1.0, false, 1, 0};
};

TEST_F(CyclePhasesTest, TheDeleteTimeComesAfterTheDeleteAndBeforeTheFourthPump) {
    StopAt(2);
    EXPECT_EQ(Go(), std::nullopt);
    EXPECT_EQ(events,
              (std::vector<std::string>{"pump 1.1", "keep 1", "pump 1.2", "show 1", "pump 1.3", "delete 1",
                                        "shown delete 1", "pump 1.4", "pump 2.1", "keep 2", "pump 2.2",
                                        "show 2", "pump 2.3", "delete 2", "shown delete 2", "pump 2.4"}));
    ASSERT_EQ(consumer.deleted.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const StampedSample& taken = consumer.taken[i];
        const StampedSample& deleted = consumer.deleted[i];
        EXPECT_TRUE(std::isnan(taken.stamp.deleteSeconds));  // not known when it is kept
        EXPECT_GT(deleted.stamp.deleteSeconds, 0.0f);
        EXPECT_EQ(deleted.stamp.number, taken.stamp.number);
        EXPECT_EQ(deleted.seconds, taken.seconds);
        EXPECT_EQ(host.shownDeletes[i].stamp.deleteSeconds, deleted.stamp.deleteSeconds);
    }
}

TEST_F(CyclePhasesTest, EverySampleHasItsPhasesAddingUpToIt) {
    for (bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "sync" : "no sync");
        settings.sync = sync;
        consumer.taken.clear();
        StopAt(5);
        EXPECT_EQ(loop.RunCycles(folder, nullptr, settings, host,
                                 {nullptr, std::array<SampleConsumer*, 1>{&consumer}}, 1),
                  std::nullopt);
        ASSERT_EQ(consumer.taken.size(), 5u);
        for (const StampedSample& sample : consumer.taken) {
            const SamplePhases& phases = sample.stamp.phases;
            ASSERT_TRUE(phases.measured);
            for (float phase : {phases.open, phases.write, phases.flush, phases.close})
                EXPECT_GE(phase, 0.0f);
            EXPECT_GT(phases.open, 0.0f);  // the open and create make a system call at least
            if (!sync) {
                EXPECT_EQ(phases.flush, 0.0f);
            }
            EXPECT_EQ(MeasuredPhases(sample.stamp)[2].has_value(), sync);
            const double sum = double{phases.open} + phases.write + phases.flush + phases.close;
            EXPECT_NEAR(sum, sample.seconds, 4e-7 * sample.seconds);
        }
    }
}

TEST_F(CyclePhasesTest, AKeptFileHasNoDeleteTime) {
    host.deleteTicked = false;
    RunTally tally;
    StopAt(3);
    EXPECT_EQ(Go(&tally), std::nullopt);
    ASSERT_EQ(consumer.deleted.size(), 3u);
    for (const StampedSample& sample : consumer.deleted) EXPECT_TRUE(std::isnan(sample.stamp.deleteSeconds));
    EXPECT_EQ(tally.Deletes().Timed(), 0);
    for (const JudgedSample& judged : tally.Stalls().Largest())
        EXPECT_TRUE(std::isnan(judged.sample.stamp.deleteSeconds));
}

TEST_F(CyclePhasesTest, TheTallyKeepsTheDeleteTimeWithTheLargestSamples) {
    RunTally tally;
    StopAt(4);
    EXPECT_EQ(Go(&tally), std::nullopt);
    EXPECT_EQ(tally.Deletes().Timed(), 4);
    EXPECT_GT(tally.Deletes().Median(), 0.0);
    const std::vector<JudgedSample> largest = tally.Stalls().Largest();
    ASSERT_EQ(largest.size(), 4u);
    for (const JudgedSample& judged : largest) {
        const StampedSample& deleted =
            consumer.deleted[static_cast<std::size_t>(judged.sample.stamp.number - 1)];
        EXPECT_EQ(judged.sample.stamp.deleteSeconds, deleted.stamp.deleteSeconds);
    }
}

// A run that ends before a file's delete hands its consumers the sample without
// a delete time, so that a log writes its line.
TEST_F(CyclePhasesTest, AnEndBeforeTheDeleteHandsTheSampleOnWithoutOne) {
    host.showError = RunError{RunErrorKind::Log, "/x", 5, "no"};
    ASSERT_TRUE(Go());
    EXPECT_EQ(events, (std::vector<std::string>{"pump 1.1", "keep 1", "pump 1.2", "show 1", "delete 1"}));
    ASSERT_EQ(consumer.deleted.size(), 1u);
    EXPECT_TRUE(std::isnan(consumer.deleted[0].stamp.deleteSeconds));
    fs::remove(dir / "tmp1.raw");
}

StampedSample Deleted(long long number, float deleteSeconds) {
    StampedSample sample;
    sample.seconds = 0.001f;
    sample.stamp.run = 1;
    sample.stamp.number = number;
    sample.stamp.deleteSeconds = deleteSeconds;
    return sample;
}

// The rule at its edges: ten times the median with it counted, and the floor.
TEST(SlowDeletes, AtLeastTenTimesTheMedianAndTheFloor) {
    struct Case {
        const char* what;
        float typical;  // the nine deletes before
        float last;
        bool slow;
        double floor = kDefaultStallFloor;
    };
    // Powers of two sit at the low edge of the histogram's buckets, whose
    // middle is the median it reports: 1/1024 s reads as a hair more.
    const Case cases[] = {
        {"far above both", 1e-4f, 0.3f, true},
        {"below ten times the median", 1e-3f, 9e-3f, false},
        {"ten times a median of 2 ms", 2e-3f, 0.0201f, true},
        {"below the floor though 100 times the median", 1e-6f, 1e-4f, false},
        {"at the floor and far above the median", 1e-6f, 1.0001e-3f, true},
        {"just below the floor", 1e-6f, 0.99e-3f, false},
        {"all the same", 0.5f, 0.5f, false},
        {"below a floor set higher", 1e-4f, 0.03f, false, 0.05},
        {"above a floor set higher", 1e-4f, 0.06f, true, 0.05},
        {"a floor of 0 leaves the median alone", 1e-6f, 1e-4f, true, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlowDeletes deletes;
        deletes.SetFloor(c.floor);
        for (long long n = 1; n <= 9; ++n) EXPECT_FALSE(deletes.Judge(Deleted(n, c.typical)));
        EXPECT_EQ(deletes.Judge(Deleted(10, c.last)), c.slow);
        EXPECT_EQ(deletes.Count(), c.slow ? 1 : 0);
        EXPECT_EQ(deletes.Timed(), 10);
        if (c.slow) {
            ASSERT_EQ(deletes.Listed().size(), 1u);
            EXPECT_EQ(deletes.Listed()[0].sample.stamp.number, 10);
            EXPECT_EQ(deletes.Listed()[0].median, deletes.Median());
            EXPECT_NEAR(deletes.Listed()[0].TimesMedian(), c.last / deletes.Median(), 1e-6);
        }
    }
}

TEST(SlowDeletes, TheTallysStallFloorIsTheirsAndOutlivesAClear) {
    RunTally tally;
    tally.SetStallFloor(0.05);
    tally.Clear();
    EXPECT_EQ(tally.Deletes().Floor(), 0.05);
}

TEST(SlowDeletes, AKeptFileIsNoDeleteAndTheListHasACap) {
    SlowDeletes deletes(2);
    EXPECT_FALSE(deletes.Judge(Deleted(1, kNaN)));
    EXPECT_EQ(deletes.Timed(), 0);
    EXPECT_EQ(deletes.Median(), 0.0);
    // The first delete is judged against itself: never slow.
    EXPECT_FALSE(deletes.Judge(Deleted(2, 5.0f)));
    deletes.Clear();
    for (long long n = 1; n <= 20; ++n) (void)deletes.Judge(Deleted(n, 1e-5f));
    for (long long n = 21; n <= 24; ++n) EXPECT_TRUE(deletes.Judge(Deleted(n, 0.3f)));
    EXPECT_EQ(deletes.Count(), 4);
    ASSERT_EQ(deletes.Listed().size(), 2u);
    EXPECT_EQ(deletes.Listed()[1].sample.stamp.number, 22);
    EXPECT_EQ(deletes.NotListed(), 2);
    deletes.Clear();
    EXPECT_EQ(deletes.Count(), 0);
    EXPECT_TRUE(deletes.Listed().empty());
}

TEST(StallWatch, ADeleteTimeReachesTheListedStallAndTheLargestItWasJudgedAs) {
    StallWatch watch(3);
    for (long long n = 1; n <= 10; ++n) {
        StampedSample sample = Deleted(n, kNaN);
        sample.seconds = n == 7 ? 1.0f : 0.001f * static_cast<float>(n);
        watch.Judge(sample, 0.005);
        sample.stamp.deleteSeconds = 0.25f * static_cast<float>(n);
        watch.NoteDelete(sample);
    }
    ASSERT_EQ(watch.Listed().size(), 1u);  // 7 (1 s) alone is ten times 5 ms
    for (const JudgedSample& stall : watch.Listed())
        EXPECT_EQ(stall.sample.stamp.deleteSeconds, 0.25f * static_cast<float>(stall.sample.stamp.number));
    for (const JudgedSample& kept : watch.Largest())
        EXPECT_EQ(kept.sample.stamp.deleteSeconds, 0.25f * static_cast<float>(kept.sample.stamp.number));
    // Another sample's delete changes nothing kept.
    watch.NoteDelete(Deleted(3, 9.0f));
    for (const JudgedSample& kept : watch.Largest()) EXPECT_NE(kept.sample.stamp.deleteSeconds, 9.0f);
}

StampedSample WithPhases(long long number, bool sync, float deleteSeconds) {
    StampedSample sample = Deleted(number, deleteSeconds);
    sample.seconds = 0.0026f;
    sample.stamp.sync = sync;
    sample.stamp.phases = {0.0001f, 0.0023f, sync ? 0.0001f : 0.0f, 0.0002f, true};
    return sample;
}

TEST(PhasesText, EachPhaseInItsOwnUnitAndANoneSignWhereNotMeasured) {
    struct Case {
        const char* what;
        StampedSample sample;
        const char* text;
    };
    StampedSample unmeasured = Deleted(1, 0.001f);
    const Case cases[] = {
        {"without sync, deleted", WithPhases(1, false, 0.0001f),
         "open 0.1 ms · write 2.3 ms · flush — · close 0.2 ms · delete 100 µs"},
        {"with sync, kept", WithPhases(1, true, kNaN),
         "open 0.1 ms · write 2.3 ms · flush 0.1 ms · close 0.2 ms · delete —"},
        {"without phases", unmeasured, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PhasesText(c.sample), c.text);
    }
    EXPECT_EQ(PhasesText(WithPhases(1, false, 0.0001f), ",", ", ", "-"),
              "open 0,1 ms, write 2,3 ms, flush -, close 0,2 ms, delete 100 µs");
    // A delete far longer than its sample, in its own unit.
    EXPECT_TRUE(PhasesText(WithPhases(1, false, 0.301f)).ends_with("close 0.2 ms · delete 301 ms"));
}

TEST(RowPhaseReadout, TheLastRowTakesItsDeleteTimeOnceKnown) {
    ChartRows rows;
    rows.SetRowCount(3);
    EXPECT_EQ(RowPhaseReadout(rows, 3, "."), "");  // no sample
    StampedSample sample = WithPhases(5, false, kNaN);
    rows.ShiftIn(sample.seconds, sample.stamp);
    EXPECT_EQ(RowPhaseReadout(rows, 3, "."),
              "open 0.1 ms · write 2.3 ms · flush — · close 0.2 ms · delete —");
    StampedSample other = sample;
    other.stamp.number = 4;
    other.stamp.deleteSeconds = 0.5f;
    rows.NoteDelete(other.stamp);  // not the sample on the last row
    EXPECT_TRUE(std::isnan(rows.StampAt(3).deleteSeconds));
    sample.stamp.deleteSeconds = 0.0001f;
    rows.NoteDelete(sample.stamp);
    EXPECT_EQ(RowPhaseReadout(rows, 3, ",", ", "),
              "open 0,1 ms, write 2,3 ms, flush —, close 0,2 ms, delete 100 µs");
}

// The log writes a run's line once its delete time is known.
class LogDeleteTest : public ::testing::Test {
protected:
    LogDeleteTest() { EXPECT_EQ(log.Open(path), std::nullopt); }
    static Clock::time_point Now() { return Clock::time_point(100h); }

    std::string Line(const StampedSample& sample) const { return CsvLine({sample, "/home/me"}); }

    ZoneForTest zone{"UTC0"};
    TempDir dir;
    fs::path path = dir / "samples.csv";
    SampleLog log{&Now};
    const std::string header{kCsvHeader};
};

TEST_F(LogDeleteTest, ARunsLineWaitsForItsDeleteTime) {
    const StampedSample sample = WithPhases(1, true, kNaN);
    ASSERT_EQ(log.Record(sample, "/home/me"), std::nullopt);
    ASSERT_EQ(log.Flush(), std::nullopt);
    EXPECT_EQ(ReadFile(path), header);  // its cycle has not ended
    StampedSample deleted = sample;
    deleted.stamp.deleteSeconds = 0.25f;
    ASSERT_EQ(log.RecordDelete(deleted), std::nullopt);
    ASSERT_EQ(log.Flush(), std::nullopt);
    EXPECT_EQ(ReadFile(path), header + Line(deleted));
    EXPECT_TRUE(Line(deleted).ends_with(",1e-04,0.0023,1e-04,2e-04,0.25,,\n")) << Line(deleted);
}

TEST_F(LogDeleteTest, ALineWithoutItsDeleteGoesAtTheNextSampleOrTheClose) {
    const StampedSample first = WithPhases(1, false, kNaN);
    const StampedSample second = WithPhases(2, false, kNaN);
    ASSERT_EQ(log.Record(first, "/home/me"), std::nullopt);
    ASSERT_EQ(log.Record(second, "/home/me"), std::nullopt);
    ASSERT_EQ(log.Close(), std::nullopt);
    EXPECT_EQ(ReadFile(path), header + Line(first) + Line(second));
    EXPECT_TRUE(Line(first).ends_with(",1e-04,0.0023,,2e-04,,,\n")) << Line(first);
}

// What the log writes of the phases and the delete, the log's reader reads
// back: without sync an empty flush, a kept file's empty delete.
TEST_F(LogDeleteTest, TheLogsReaderReadsThePhasesAndTheDeleteBack) {
    struct Case {
        StampedSample sample;
        float deleteSeconds;  // NaN: kept
    };
    StampedSample unmeasured = Deleted(3, kNaN);
    const Case cases[] = {
        {WithPhases(1, false, kNaN), 0.00025f},
        {WithPhases(2, true, kNaN), kNaN},
        {unmeasured, 0.5f},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(log.Record(c.sample, "/home/me"), std::nullopt);
        StampedSample deleted = c.sample;
        deleted.stamp.deleteSeconds = c.deleteSeconds;
        ASSERT_EQ(log.RecordDelete(deleted), std::nullopt);
    }
    ASSERT_EQ(log.Close(), std::nullopt);

    struct Kept : LogSink {
        std::vector<SampleRecord> records;
        void Take(const SampleRecord& record) override { records.push_back(record); }
    } kept;
    LogReader reader;
    ASSERT_EQ(reader.Open(path), std::nullopt);
    ASSERT_EQ(reader.ReadSome(kept), std::nullopt);
    ASSERT_EQ(reader.Finish(kept), std::nullopt);
    EXPECT_EQ(reader.BadLines(), 0);
    ASSERT_EQ(kept.records.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const SampleStamp& wrote = cases[i].sample.stamp;
        const SampleStamp& read = kept.records[i].sample.stamp;
        EXPECT_EQ(read.phases.measured, wrote.phases.measured);
        EXPECT_EQ(read.phases.open, wrote.phases.open);
        EXPECT_EQ(read.phases.write, wrote.phases.write);
        EXPECT_EQ(read.phases.flush, wrote.phases.flush);
        EXPECT_EQ(read.phases.close, wrote.phases.close);
        EXPECT_EQ(MeasuredDelete(read), MeasuredDelete(SampleStamp{.deleteSeconds = cases[i].deleteSeconds}));
    }
}

JudgedSample Judged(const StampedSample& sample, double median) { return {sample, median}; }

// The phases and the delete come last but for an asleep stall's reason and evidence.
TEST(LargestColumns, ThePhasesAndTheDeleteComeBeforeTheReason) {
    const std::vector<JudgedSample> samples{Judged(WithPhases(1, true, 0.25f), 0.001),
                                            Judged(WithPhases(2, false, kNaN), 0.001)};
    ZoneForTest zone("UTC0");
    const std::string csv = LargestCsv(samples);
    const std::string header = csv.substr(0, csv.find('\n'));
    EXPECT_TRUE(
        header.ends_with(",asleep_seconds,open_seconds,write_seconds,flush_seconds,close_seconds,"
                         "delete_seconds,reason,evidence,others"))
        << header;
    EXPECT_NE(csv.find(",1e-04,0.0023,1e-04,2e-04,0.25,,,\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",1e-04,0.0023,,2e-04,,,,\n"), std::string::npos) << csv;
    const std::string text = LargestText(samples, ",");
    EXPECT_NE(text.find("Open (seconds)\tWrite (seconds)\tFlush (seconds)\tClose (seconds)\tDelete "
                        "(seconds)\tAsleep for\tEvidence\tOthers writing\n"),
              std::string::npos);
    EXPECT_NE(text.find("\t1e-04\t0,0023\t1e-04\t2e-04\t0,25\t\t\t\n"), std::string::npos) << text;
    // A kept file's delete and a flush not measured sort first.
    const auto columns = LargestColumns();
    auto named = [&](std::string_view name) -> const LargestColumn& {
        return *std::find_if(columns.begin(), columns.end(),
                             [&](const LargestColumn& column) { return column.csvName == name; });
    };
    const LargestColumn& flush = named("flush_seconds");
    const LargestColumn& deleted = named("delete_seconds");
    EXPECT_EQ(deleted.csvName, "delete_seconds");
    EXPECT_EQ(flush.csvName, "flush_seconds");
    EXPECT_LT(flush.key(samples[1]), flush.key(samples[0]));
    EXPECT_LT(deleted.key(samples[1]), deleted.key(samples[0]));
    EXPECT_EQ(deleted.shown(samples[0], "."), "250 ms");
    EXPECT_EQ(deleted.shown(samples[1], "."), "");
}

// A run of slow deletes as the report and its texts show them.
RunTally TallyWithSlowDeletes() {
    RunTally tally;
    for (long long n = 1; n <= 20; ++n) {
        StampedSample sample = WithPhases(n, false, kNaN);
        (void)tally.Judge(sample);
        sample.stamp.deleteSeconds = n == 12 || n == 17 ? 0.301f : 0.0001f;
        tally.NoteDelete(sample);
    }
    return tally;
}

TEST(SlowDeletesReport, CountedApartFromTheStallsInEveryText) {
    ZoneForTest zone("UTC0");
    const RunReport report = ReportOf(TallyWithSlowDeletes());
    EXPECT_EQ(report.stalls, 0);
    EXPECT_EQ(report.slowDeletes, 2);
    EXPECT_EQ(report.deletesTimed, 20);
    ASSERT_EQ(report.slowDeleteList.size(), 2u);
    EXPECT_EQ(report.slowDeleteList[0].sample.stamp.number, 12);
    EXPECT_EQ(report.slowDeleteList[1].sample.stamp.number, 17);

    TextStyle unicode;
    TextStyle ascii;
    ascii.unicode = false;
    const std::string line = SlowDeletesLine(report, unicode);
    EXPECT_TRUE(line.starts_with("2 slow deletes ≥ 10 × median delete ")) << line;
    EXPECT_TRUE(SlowDeletesLine(report, ascii).starts_with("2 slow deletes >= 10 x median delete "));
    const std::string caption = CaptionStalls(report, unicode);
    EXPECT_NE(caption.find("0 stalls"), std::string::npos) << caption;
    EXPECT_NE(caption.find(" · " + line), std::string::npos) << caption;

    const std::string summary = SummaryText(report, ascii);
    EXPECT_NE(summary.find(SlowDeletesLine(report, ascii) + ":\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("run 1 sample 12  delete 301 ms"), std::string::npos) << summary;
    EXPECT_NE(summary.find("run 1 sample 17  delete 301 ms"), std::string::npos) << summary;
    // Each of the largest samples with its phases, the none sign in ASCII.
    EXPECT_NE(summary.find("; open 0.1 ms, write 2.3 ms, flush -, close 0.2 ms, delete "), std::string::npos)
        << summary;

    const std::string json = SummaryJson(report);
    EXPECT_NE(json.find("\"slow_deletes\":{\"count\":2,\"factor\":10,\"floor_seconds\":0.001,"
                        "\"deletes_timed\":20,\"median_seconds\":"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"run\":1,\"sample\":12,\"delete_seconds\":0.301,"), std::string::npos) << json;
    EXPECT_NE(json.find("],\"not_listed\":0}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"phases\":{\"open\":1e-04,\"write\":0.0023,\"flush\":null,\"close\":2e-04},"
                        "\"delete_seconds\":0.301,\"reason\":null,\"evidence\":null,\"others\":null}"),
              std::string::npos)
        << json;
}

TEST(SlowDeletesReport, ARunWithoutSlowDeletesSaysNothingOfThem) {
    RunTally tally;
    StampedSample sample = WithPhases(1, true, kNaN);
    (void)tally.Judge(sample);
    tally.NoteDelete(sample);  // kept
    const RunReport report = ReportOf(tally);
    EXPECT_EQ(SlowDeletesLine(report, TextStyle{}), "");
    EXPECT_EQ(CaptionStalls(report, TextStyle{}).find("delete"), std::string::npos);
    EXPECT_EQ(SummaryText(report, TextStyle{}).find("slow delete"), std::string::npos);
    const std::string json = SummaryJson(report);
    EXPECT_NE(json.find("\"slow_deletes\":{\"count\":0,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"deletes_timed\":0,\"median_seconds\":0,\"list\":[],\"not_listed\":0}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"phases\":{\"open\":1e-04,\"write\":0.0023,\"flush\":1e-04,\"close\":2e-04},"
                        "\"delete_seconds\":null,\"reason\":null,\"evidence\":null,\"others\":null}"),
              std::string::npos)
        << json;
}

}  // namespace
}  // namespace zarvel
