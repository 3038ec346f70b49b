#include "engine/run/cycle_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/test_files.h"
#include "engine/tally/run_tally.h"
#include "temp_dir.h"
#include "write_calls.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

// The engine on its own, as the terminal drives it: a host with no window, and
// consumers that write down what reached them and when.
class Recorder : public SampleConsumer {
public:
    Recorder(std::string name, std::vector<std::string>& events) : name_(std::move(name)), events_(events) {}
    std::vector<StampedSample> samples;
    std::vector<double> medians;     // what each sample shown was judged by
    std::optional<RunError> failAt;  // an error for the third sample

    std::optional<RunError> Take(const StampedSample& sample) override {
        samples.push_back(sample);
        events_.push_back(name_ + " " + std::to_string(sample.stamp.number));
        if (failAt && samples.size() == 3) return failAt;
        return std::nullopt;
    }

private:
    std::string name_;
    std::vector<std::string>& events_;
};

// The observer: the pumps, the delete choice and the samples shown, which go
// to `viewer` when there is one.
class Host : public RunObserver {
public:
    bool deleteTicked = true;
    std::function<void(PumpPoint)> script;
    std::vector<std::string>* events = nullptr;
    Recorder* viewer = nullptr;

    bool DeleteTicked() const override { return deleteTicked; }
    void PumpEvents(PumpPoint at) override {
        events->push_back("pump " + std::to_string(at.cycle) + "." + std::to_string(at.pump));
        if (script) script(at);
    }
    std::optional<RunError> Show(const JudgedSample& judged) override {
        if (!viewer) return std::nullopt;
        viewer->medians.push_back(judged.reference);
        return viewer->Take(judged.sample);
    }
};

class CycleLoopTest : public ::testing::Test {
protected:
    CycleLoopTest() {
        host.events = &events;
        EXPECT_FALSE(folder.Open(dir.path()));
    }

    std::optional<RunError> Go(std::span<SampleConsumer* const> consumers, Recorder* viewer,
                               RunTally* tally = nullptr) {
        host.viewer = viewer;
        return loop.RunCycles(folder, nullptr, settings, host, {tally, consumers});
    }

    TempDir dir;
    TestFolder folder;
    CycleLoop loop;
    std::vector<std::string> events;
    Host host;
    CycleSettings settings{64, 1.0, false, 7, 2};
};

TEST_F(CycleLoopTest, EachSampleIsKeptThenShownBetweenTheFourPumps) {
    Recorder log("log", events);
    Recorder chart("chart", events);
    SampleConsumer* consumers[] = {&log};
    host.script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 3) loop.Stop();
    };
    EXPECT_EQ(Go(consumers, &chart), std::nullopt);
    EXPECT_FALSE(loop.Running());
    EXPECT_EQ(events,
              (std::vector<std::string>{"pump 1.1", "log 1", "pump 1.2", "chart 1", "pump 1.3", "pump 1.4",
                                        "pump 2.1", "log 2", "pump 2.2", "chart 2", "pump 2.3", "pump 2.4"}));
    ASSERT_EQ(chart.samples.size(), 2u);
    for (long long n = 1; n <= 2; ++n) {
        const StampedSample& sample = chart.samples[static_cast<std::size_t>(n - 1)];
        EXPECT_EQ(sample.stamp.number, n);
        EXPECT_EQ(sample.stamp.run, 7);
        EXPECT_EQ(sample.stamp.folder, 2u);
        EXPECT_EQ(sample.stamp.sizeKilobytes, 1.0);
        EXPECT_FALSE(sample.stamp.sync);
        EXPECT_GT(sample.seconds, 0.0f);
        EXPECT_EQ(sample.seconds, log.samples[static_cast<std::size_t>(n - 1)].seconds);
    }
    EXPECT_TRUE(Names(dir.path()).empty());  // every file deleted as it was shown
}

TEST_F(CycleLoopTest, KeptFilesAreWholeAndTheTallyCountsEverySample) {
    RunTally tally;
    host.deleteTicked = false;
    host.script = [&](PumpPoint at) {
        if (at.cycle == 5 && at.pump == 1) loop.Stop();
    };
    EXPECT_EQ(Go({}, nullptr, &tally), std::nullopt);
    EXPECT_EQ(tally.Histogram().Count(), 5);
    EXPECT_EQ(tally.Stalls().Largest().size(), 5u);
    EXPECT_EQ(Names(dir.path()),
              (std::set<std::string>{"tmp1.raw", "tmp2.raw", "tmp3.raw", "tmp4.raw", "tmp5.raw"}));
    EXPECT_EQ(ReadFile(dir / "tmp5.raw"), std::string(1024, 'a'));
}

TEST_F(CycleLoopTest, TheViewerIsShownEachSampleWithTheMedianTheTallyJudgedItBy) {
    RunTally tally;
    Recorder chart("chart", events);
    std::vector<double> mediansAtTally;
    host.script = [&](PumpPoint at) {
        if (at.pump == 2) mediansAtTally.push_back(tally.LastReference());
        if (at.cycle == 4 && at.pump == 4) loop.Stop();
    };
    EXPECT_EQ(Go({}, &chart, &tally), std::nullopt);
    ASSERT_EQ(chart.medians.size(), 4u);
    EXPECT_EQ(chart.medians, mediansAtTally);
    for (double median : chart.medians) EXPECT_GT(median, 0.0);
    EXPECT_EQ(tally.Histogram().Count(), 4);
}

TEST_F(CycleLoopTest, AConsumersErrorEndsTheRunWithItsKind) {
    for (bool consumer : {true, false}) {
        events.clear();
        Recorder failing("failing", events);
        failing.failAt = RunError{RunErrorKind::Log, "/x", ENOSPC,
                                  "Could not write the log /x: No space left on device (error 28)."};
        Recorder other("other", events);
        SampleConsumer* consumers[] = {consumer ? &failing : &other};
        const std::optional<RunError> error = Go(consumers, consumer ? &other : &failing);
        ASSERT_TRUE(error) << consumer;
        EXPECT_EQ(error->kind, RunErrorKind::Log) << consumer;
        EXPECT_EQ(error->path, "/x") << consumer;
        EXPECT_EQ(error->errorNumber, ENOSPC) << consumer;
        EXPECT_EQ(error->message, failing.failAt->message) << consumer;
        EXPECT_FALSE(loop.Running());
        // The run ends in the third cycle, before the pump that would follow.
        EXPECT_EQ(events.back(), "failing 3") << consumer;
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"tmp3.raw"}) << consumer;  // not yet deleted
        fs::remove(dir / "tmp3.raw");
    }
}

// A consumer that writes down each call before a cycle and whether that
// cycle's file was there yet; `failAt` fails the call with that number.
class CycleWatcher : public SampleConsumer {
public:
    CycleWatcher(std::vector<std::string>& events, const fs::path& folder)
        : events_(events), folder_(folder) {}
    std::optional<RunError> failAt;
    int failingCall = 0;

    std::optional<RunError> Take(const StampedSample& sample) override {
        taken_ = sample.stamp.number;
        return std::nullopt;
    }
    std::optional<RunError> BeforeCycle() override {
        ++calls_;
        const fs::path next = folder_ / TestFileName(taken_ + 1);
        events_.push_back(std::string("before ") + (fs::exists(next) ? "with" : "without") + " its file");
        if (failAt && calls_ == failingCall) return failAt;
        return std::nullopt;
    }

private:
    std::vector<std::string>& events_;
    fs::path folder_;
    long long taken_ = 0;
    int calls_ = 0;
};

// The log writes its due lines before a cycle's first clock reading: the
// consumers are asked before each cycle's file is made, and an error there ends
// the run before the file.
TEST_F(CycleLoopTest, BeforeEachCycleTheConsumersMayWriteWhatWaits) {
    CycleWatcher watcher(events, dir.path());
    SampleConsumer* consumers[] = {&watcher};
    host.script = [&](PumpPoint at) {
        if (at.cycle == 2 && at.pump == 4) loop.Stop();
    };
    EXPECT_EQ(Go(consumers, nullptr), std::nullopt);
    EXPECT_EQ(events, (std::vector<std::string>{"before without its file", "pump 1.1", "pump 1.2", "pump 1.3",
                                                "pump 1.4", "before without its file", "pump 2.1", "pump 2.2",
                                                "pump 2.3", "pump 2.4"}));

    events.clear();
    watcher.failAt = RunError{RunErrorKind::Log, "/x", ENOSPC, "Could not write the log /x."};
    watcher.failingCall = 4;  // the second cycle of this run: the watcher counts on from the first
    host.script = {};
    const std::optional<RunError> error =
        loop.RunCycles(folder, nullptr, settings, host, {nullptr, consumers}, 3);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, RunErrorKind::Log);
    EXPECT_EQ(error->message, "Could not write the log /x.");
    EXPECT_EQ(events, (std::vector<std::string>{"before without its file", "pump 3.1", "pump 3.2", "pump 3.3",
                                                "pump 3.4", "before without its file"}));
    EXPECT_EQ(loop.LastCycle(), 3);
    EXPECT_TRUE(Names(dir.path()).empty());  // the fourth file was never made
}

// A sample's time is when it began: after the previous cycle's last pump and
// before the first pump after its own close, which comes right after the
// interval. Read at the end, the time would come after that pump.
TEST_F(CycleLoopTest, EachSampleIsStampedWithWhenItBegan) {
    Recorder chart("chart", events);
    std::vector<std::chrono::system_clock::time_point> afterClose, cycleDone;
    host.script = [&](PumpPoint at) {
        if (at.pump == 1) afterClose.push_back(std::chrono::system_clock::now());
        if (at.pump == 4) cycleDone.push_back(std::chrono::system_clock::now());
        if (at.cycle == 5 && at.pump == 4) loop.Stop();
    };
    const auto before = std::chrono::system_clock::now();
    EXPECT_EQ(Go({}, &chart), std::nullopt);
    ASSERT_EQ(chart.samples.size(), 5u);
    ASSERT_EQ(afterClose.size(), 5u);
    for (std::size_t i = 0; i < chart.samples.size(); ++i) {
        const auto when = chart.samples[i].stamp.when;
        EXPECT_GE(when, i == 0 ? before : cycleDone[i - 1]) << "sample " << i + 1;
        EXPECT_LE(when, afterClose[i]) << "sample " << i + 1;
    }
}

TEST_F(CycleLoopTest, TheUntimedFileBeforeTheFirstCycleLeavesNothing) {
    loop.Prepare(folder, 64);
    EXPECT_TRUE(Names(dir.path()).empty());
}

// The run's choice reaches the untimed files and every cycle: unbuffered,
// each of a file's 64 writes is a call to the system; buffered, one call a file.
TEST_F(CycleLoopTest, TheUnbufferedChoiceReachesTheWarmUpAndEveryCycle) {
    if (kWriteCallsNotOurs) GTEST_SKIP() << kWriteCallsNotOurs;
    if (!WriteCallsSoFar()) GTEST_SKIP() << "this kernel counts no write calls (/proc/self/io)";
    for (bool unbuffered : {true, false, true}) {
        SCOPED_TRACE(unbuffered ? "unbuffered" : "buffered");
        const long long perFile = unbuffered ? 64 : 1;
        long long before = *WriteCallsSoFar();
        loop.Prepare(folder, 64, unbuffered);
        const long long warmUpCalls = *WriteCallsSoFar() - before;
        EXPECT_EQ(warmUpCalls % perFile, 0) << warmUpCalls;
        EXPECT_GE(warmUpCalls / perFile, 2) << warmUpCalls;  // until two in a row agree

        settings.unbuffered = unbuffered;
        host.script = [&](PumpPoint at) {
            if (at.cycle == 3 && at.pump == 4) loop.Stop();
        };
        Recorder kept("kept", events);
        SampleConsumer* consumers[] = {&kept};
        before = *WriteCallsSoFar();
        EXPECT_EQ(Go(consumers, nullptr), std::nullopt);
        EXPECT_EQ(*WriteCallsSoFar() - before, 3 * perFile);
        EXPECT_EQ(kept.samples.size(), 3u);
        EXPECT_TRUE(Names(dir.path()).empty());
    }
}

}  // namespace
}  // namespace zarvel
