#include "engine/machine/split_clock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <string>
#include <vector>

#include "engine/files/test_files.h"
#include "engine/run/cycle_loop.h"
#include "scripted_statistics.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;
using Reading = ScriptedStatistics::Reading;

TEST(ParseSchedStat, TakesTheThreeNumbersOfTheLineAndNothingElse) {
    struct Case {
        std::string text;
        std::optional<SchedStat> stat;
    };
    const Case cases[] = {
        {"4356613 16570299 2\n", SchedStat{4356613, 16570299, 2}},
        {"0 0 0\n", SchedStat{0, 0, 0}},
        {"9223372036854775807 1 1\n", SchedStat{9223372036854775807, 1, 1}},
        {"1 2 3", SchedStat{1, 2, 3}},  // without the line break
        {"", std::nullopt},
        {"1 2\n", std::nullopt},
        {"1 2 3 4\n", std::nullopt},
        {"1  2 3\n", std::nullopt},
        {"-1 2 3\n", std::nullopt},
        {"1 x 3\n", std::nullopt},
        {"1 2 3x\n", std::nullopt},
        {"99999999999999999999 2 3\n", std::nullopt},  // beyond 64 bits
        {"1 2 3\n\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<SchedStat> stat = ParseSchedStat(c.text);
        ASSERT_EQ(stat.has_value(), c.stat.has_value()) << c.text;
        if (!stat) continue;
        EXPECT_EQ(stat->runNanoseconds, c.stat->runNanoseconds) << c.text;
        EXPECT_EQ(stat->waitNanoseconds, c.stat->waitNanoseconds) << c.text;
        EXPECT_EQ(stat->timeslices, c.stat->timeslices) << c.text;
    }
}

// The split of a sample from the two readings around it, in whole µs, each
// part to 10 ns (the sample is a float). Readings are {clock, run, wait, slices,
// from schedstat}: a thread that got no CPU back between them never left it;
// one that did has the wait inside the interval as waiting, its run cut to
// what is left as working, and the rest asleep.
TEST(SplitOf, SplitsTheSampleFromTheReadingsAroundIt) {
    constexpr std::int64_t us = 1000;
    struct Case {
        const char* what;
        ThreadTimes before, after;
        Sample seconds;
        SampleSplit split;
    };
    const Case cases[] = {
        {"never off its CPU, schedstat's run not yet brought up to date",
         {0, 0, 0, 4, true},
         {1000 * us, 0, 0, 4, true},
         0.001f,
         {0.001f, 0, 0, SplitKind::Full}},
        {"all asleep",
         {0, 0, 0, 4, true},
         {1000 * us, 0, 0, 5, true},
         0.001f,
         {0, 0, 0.001f, SplitKind::Full}},
        {"all waiting",
         {0, 0, 0, 4, true},
         {1000 * us, 0, 1000 * us, 5, true},
         0.001f,
         {0, 0.001f, 0, SplitKind::Full}},
        {"the three",
         {5 * us, 7 * us, 11 * us, 4, true},
         {25705 * us, 207 * us, 25311 * us, 6, true},
         0.0257f,
         {0.0002f, 0.0253f, 0.0002f, SplitKind::Full}},
        // A wait between the readings but outside the interval (a switch on
        // the way out of a reading) is in the span too, and only what the span
        // has beyond the sample can be outside.
        {"a wait beside the interval",
         {0, 0, 0, 4, true},
         {7000 * us, 200 * us, 5000 * us, 5, true},
         0.002f,
         {0.0002f, 0, 0.0018f, SplitKind::Full}},
        // Run brought up to date from before the first reading: working is
        // cut to what the sample leaves after the wait.
        {"more run than the sample leaves",
         {0, 0, 0, 4, true},
         {3000 * us, 2500 * us, 2000 * us, 5, true},
         0.003f,
         {0.001f, 0.002f, 0, SplitKind::Full}},
        {"counters that go back count nothing",
         {1000 * us, 1000 * us, 1000 * us, 5, true},
         {0, 0, 0, 4, true},
         0.001f,
         {0, 0, 0.001f, SplitKind::Full}},
        {"no schedstat before",
         {0, 0, 0, 0, false},
         {1000 * us, 300 * us, 0, 5, true},
         0.001f,
         {0.0003f, 0, 0, SplitKind::WorkingOnly}},
        {"no schedstat after",
         {0, 0, 0, 4, true},
         {1000 * us, 300 * us, 0, 0, false},
         0.001f,
         {0.0003f, 0, 0, SplitKind::WorkingOnly}},
        {"the CPU time alone, cut to the sample",
         {0, 0, 0, 0, false},
         {1000 * us, 2000 * us, 0, 0, false},
         0.001f,
         {0.001f, 0, 0, SplitKind::WorkingOnly}},
        {"a sample of 0",
         {0, 0, 0, 4, true},
         {10 * us, 5 * us, 5 * us, 5, true},
         0.0f,
         {0, 0, 0, SplitKind::Full}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SampleSplit split = SplitClock::SplitOf(c.before, c.after, c.seconds);
        EXPECT_EQ(split.kind, c.split.kind);
        EXPECT_NEAR(split.working, c.split.working, 1e-8);
        EXPECT_NEAR(split.waiting, c.split.waiting, 1e-8);
        EXPECT_NEAR(split.asleep, c.split.asleep, 1e-8);
        if (split.kind == SplitKind::Full) {
            EXPECT_NEAR(split.working + split.waiting + split.asleep, c.seconds, 1e-8);
        }
    }
}

// Where schedstat can be read, the readings read nothing else but the clock,
// schedstat before the clock on both sides; the CPU clock only where it cannot.
TEST(SplitClock, ReadsSchedStatBeforeTheClockAndTheCpuClockOnlyWithoutIt) {
    {
        auto script = std::make_unique<ScriptedStatistics>(
            std::vector<Reading>{{10, 99, SchedStat{20, 30, 4}}, {110, 99, SchedStat{70, 60, 5}}});
        ScriptedStatistics& statistics = *script;
        SplitClock clock(std::move(script));
        const ThreadTimes before = clock.Before();
        const ThreadTimes after = clock.After();
        EXPECT_EQ(statistics.calls, (std::vector<std::string>{"stat", "now", "stat", "now"}));
        EXPECT_EQ(before.at, 10);
        EXPECT_EQ(before.cpu, 20);
        EXPECT_EQ(before.wait, 30);
        EXPECT_EQ(before.slices, 4);
        EXPECT_TRUE(before.waitKnown);
        EXPECT_EQ(after.at, 110);
        EXPECT_EQ(after.cpu, 70);
        EXPECT_EQ(after.wait, 60);
        EXPECT_EQ(after.slices, 5);
    }
    auto script = std::make_unique<ScriptedStatistics>(std::vector<Reading>{{10, 20, {}}, {110, 70, {}}});
    ScriptedStatistics& statistics = *script;
    SplitClock clock(std::move(script));
    const ThreadTimes before = clock.Before();
    const ThreadTimes after = clock.After();
    EXPECT_EQ(statistics.calls, (std::vector<std::string>{"stat", "now", "cpu", "stat", "now", "cpu"}));
    EXPECT_FALSE(before.waitKnown);
    EXPECT_EQ(before.cpu, 20);
    EXPECT_EQ(after.cpu, 70);
}

// A CPU clock that cannot be read, where there is no schedstat either: the
// reading says so and the sample has no split, rather than a split of a zero.
TEST(SplitClock, ACpuClockThatFailsLeavesTheSampleWithoutASplit) {
    struct Case {
        std::optional<std::int64_t> before, after;
    };
    for (const Case& c : {Case{std::nullopt, 70}, Case{20, std::nullopt}, Case{std::nullopt, std::nullopt}}) {
        SplitClock clock(std::make_unique<ScriptedStatistics>(
            std::vector<Reading>{{10, c.before, {}}, {110, c.after, {}}}));
        const ThreadTimes before = clock.Before();
        const ThreadTimes after = clock.After();
        EXPECT_EQ(before.cpuKnown, c.before.has_value());
        EXPECT_EQ(after.cpuKnown, c.after.has_value());
        const SampleSplit split = SplitClock::SplitOf(before, after, 100e-9f);
        EXPECT_EQ(split.kind, SplitKind::None);
        EXPECT_EQ(split.working, 0.0f);
    }
    SplitClock working(
        std::make_unique<ScriptedStatistics>(std::vector<Reading>{{10, 20, {}}, {110, 70, {}}}));
    const ThreadTimes before = working.Before();
    const ThreadTimes after = working.After();
    EXPECT_EQ(SplitClock::SplitOf(before, after, 100e-9f).kind, SplitKind::WorkingOnly);
}

TEST(OwnThreadStatistics, ReadsThisThreadsSchedStatOrSaysItCannot) {
    {
        OwnThreadStatistics own;
        if (!own.HasSchedStat()) GTEST_SKIP() << "this kernel has no /proc/thread-self/schedstat";
        const std::optional<SchedStat> first = own.SchedStatNow();
        ASSERT_TRUE(first.has_value());
        EXPECT_GE(first->timeslices, 1);
        const std::optional<std::int64_t> cpu = own.CpuNanoseconds();
        ASSERT_TRUE(cpu.has_value());
        // Some CPU time, without asserting how fast it goes.
        volatile double sink = 0;
        for (int i = 0; i < 1'000'000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
        EXPECT_GT(own.CpuNanoseconds().value_or(0), *cpu);
        const std::optional<SchedStat> second = own.SchedStatNow();
        ASSERT_TRUE(second.has_value());
        EXPECT_GE(second->waitNanoseconds, first->waitNanoseconds);
        EXPECT_GE(second->runNanoseconds, first->runNanoseconds);
        EXPECT_GE(second->timeslices, first->timeslices);
    }
    TempDir dir;
    // The three zeros are what a kernel that keeps no such statistics gives.
    for (const std::string& contents :
         {std::string(), std::string("not numbers\n"), std::string("1 2\n"), std::string("0 0 0\n")}) {
        WriteFile(dir / "schedstat", contents);
        OwnThreadStatistics broken((dir / "schedstat").c_str());
        EXPECT_TRUE(broken.HasSchedStat());
        EXPECT_EQ(broken.SchedStatNow().has_value(), false) << contents;
    }
    WriteFile(dir / "schedstat", "5 6 7\n");
    OwnThreadStatistics scripted((dir / "schedstat").c_str());
    ASSERT_TRUE(scripted.SchedStatNow().has_value());
    EXPECT_EQ(scripted.SchedStatNow()->timeslices, 7);
    OwnThreadStatistics missing((dir / "missing").c_str());
    EXPECT_FALSE(missing.HasSchedStat());
    EXPECT_EQ(missing.SchedStatNow().has_value(), false);
    EXPECT_GT(missing.CpuNanoseconds().value_or(0), 0);
}

// The split read by the cycles themselves, from a script: one reading before
// each file is made, one after it is closed, none inside; each sample carries
// the split of its own readings; where schedstat cannot be read, the CPU time
// alone.
TEST(CycleLoopSplit, EachSampleCarriesTheSplitOfTheReadingsAroundItsFile) {
    constexpr std::int64_t s = 1'000'000'000;
    // Spans of a second, far beyond the real sample, so that each sample is
    // wholly the part the script puts the second into.
    const std::vector<Reading> readings = {
        {0, 0, SchedStat{0, 0, 1}},     {s, 0, SchedStat{s, 0, 1}},      // cycle 1: all working
        {2 * s, 0, SchedStat{s, 0, 1}}, {3 * s, 0, SchedStat{s, s, 2}},  // cycle 2: all waiting for a CPU
        {4 * s, 0, SchedStat{s, s, 2}}, {5 * s, 0, SchedStat{s, s, 3}},  // cycle 3: all asleep
        {6 * s, 0, SchedStat{s, s, 3}}, {7 * s, s, std::nullopt},        // cycle 4: no schedstat after
    };
    auto script = std::make_unique<ScriptedStatistics>(readings);
    ScriptedStatistics& statistics = *script;
    TempDir dir;
    TestFolder folder;
    ASSERT_FALSE(folder.Open(dir.path()));
    std::vector<std::string> seen;  // at each reading: whether the cycle's file is there, and its size
    statistics.onRead = [&](std::size_t reading) {
        const fs::path file = dir / TestFileName(static_cast<long long>(reading / 2 + 1));
        struct stat status {};
        seen.push_back(::stat(file.c_str(), &status) == 0 ? std::to_string(status.st_size) : "none");
    };

    class Consumer : public SampleConsumer {
    public:
        std::vector<StampedSample> samples;
        std::optional<RunError> Take(const StampedSample& sample) override {
            samples.push_back(sample);
            return std::nullopt;
        }
    } consumer;
    class Host : public RunObserver {
    public:
        CycleLoop* loop = nullptr;
        bool DeleteTicked() const override { return true; }
        void PumpEvents(PumpPoint at) override {
            if (at.cycle == 4 && at.pump == 4) loop->Stop();
        }
        std::optional<RunError> Show(const JudgedSample&) override { return std::nullopt; }
    } host;
    CycleLoop loop(std::move(script));
    host.loop = &loop;
    SampleConsumer* consumers[] = {&consumer};
    ASSERT_FALSE(loop.RunCycles(folder, nullptr, {64, 1.0, false, 1, 0}, host, {nullptr, consumers}));

    EXPECT_EQ(seen,
              (std::vector<std::string>{"none", "1024", "none", "1024", "none", "1024", "none", "1024"}));
    ASSERT_EQ(consumer.samples.size(), 4u);
    const auto expect = [&](std::size_t i, SplitKind kind, float working, float waiting, float asleep) {
        const StampedSample& sample = consumer.samples[i];
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        EXPECT_EQ(sample.stamp.split.kind, kind);
        EXPECT_EQ(sample.stamp.split.working, working);
        EXPECT_EQ(sample.stamp.split.waiting, waiting);
        EXPECT_EQ(sample.stamp.split.asleep, asleep);
    };
    expect(0, SplitKind::Full, consumer.samples[0].seconds, 0, 0);
    expect(1, SplitKind::Full, 0, consumer.samples[1].seconds, 0);
    expect(2, SplitKind::Full, 0, 0, consumer.samples[2].seconds);
    expect(3, SplitKind::WorkingOnly, 0, 0, 0);
}

}  // namespace
}  // namespace zarvel
