#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "engine/cycle_loop.h"
#include "engine/kernel_stacks.h"
#include "engine/kernel_symbols.h"
#include "engine/sleep_attribution.h"
#include "engine/sleep_table.h"
#include "report/kernel_stacks_text.h"
#include "report/terminal_report.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

constexpr std::uint64_t kMs = 1'000'000;  // nanoseconds

// Three samples as a run takes them, with gaps between: [10, 20), [30, 35), [50, 90) ms.
const std::vector<SampleInterval> kIntervals = {
    {1, {10 * kMs, 20 * kMs}}, {2, {30 * kMs, 35 * kMs}}, {3, {50 * kMs, 90 * kMs}}};

TEST(AttributeSleeps, GivesEachSleepToTheSampleItFellIn) {
    struct Case {
        const char* what;
        MonotonicSpan sleep;
        std::optional<std::size_t> interval;
        double milliseconds;
    };
    const Case cases[] = {
        {"inside the first", {12 * kMs, 15 * kMs}, 0, 3},
        {"the whole of the second", {30 * kMs, 35 * kMs}, 1, 5},
        {"inside the last", {60 * kMs, 89 * kMs}, 2, 29},
        {"before every sample", {1 * kMs, 5 * kMs}, std::nullopt, 4},
        {"between two samples", {21 * kMs, 29 * kMs}, std::nullopt, 8},
        {"after every sample", {95 * kMs, 99 * kMs}, std::nullopt, 4},
        {"ending where a sample begins", {5 * kMs, 10 * kMs}, std::nullopt, 5},
        {"beginning where a sample ends", {20 * kMs, 25 * kMs}, std::nullopt, 5},
        {"across a sample's start: the part inside", {8 * kMs, 12 * kMs}, 0, 2},
        {"across a sample's end: the part inside", {33 * kMs, 40 * kMs}, 1, 2},
        {"over two samples: the one it overlaps most", {18 * kMs, 34 * kMs}, 1, 4},
        {"over two samples equally: the first", {17 * kMs, 33 * kMs}, 0, 3},
        {"over a whole sample and more", {25 * kMs, 45 * kMs}, 1, 5},
        {"of no length inside", {15 * kMs, 15 * kMs}, 0, 0},
        {"of no length at a sample's start", {30 * kMs, 30 * kMs}, 1, 0},
        {"of no length at a sample's end", {35 * kMs, 35 * kMs}, 1, 0},
        {"of no length between", {40 * kMs, 40 * kMs}, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const std::vector<SleepShare> shares =
            AttributeSleeps(std::vector<MonotonicSpan>{c.sleep}, kIntervals);
        ASSERT_EQ(shares.size(), 1u) << c.what;
        EXPECT_EQ(shares[0].interval, c.interval) << c.what;
        EXPECT_NEAR(shares[0].seconds, c.milliseconds / 1e3, 1e-12) << c.what;
    }
}

TEST(AttributeSleeps, KeepsTheSleepsOrderAndNeedsNoSample) {
    const std::vector<MonotonicSpan> sleeps = {
        {60 * kMs, 61 * kMs}, {12 * kMs, 13 * kMs}, {1 * kMs, 2 * kMs}};
    const std::vector<SleepShare> shares = AttributeSleeps(sleeps, kIntervals);
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_EQ(shares[0].interval, 2u);
    EXPECT_EQ(shares[1].interval, 0u);
    EXPECT_EQ(shares[2].interval, std::nullopt);

    const std::vector<SleepShare> alone = AttributeSleeps(sleeps, {});
    for (const SleepShare& share : alone) {
        EXPECT_EQ(share.interval, std::nullopt);
        EXPECT_NEAR(share.seconds, 1e-3, 1e-12);
    }
}

// The kernel stamps its sleeps with bpf_ktime_get_ns, CLOCK_MONOTONIC; the
// samples' interval comes from Clock. They must be one clock.
TEST(AttributeSleeps, TheSamplesClockIsTheKernelsMonotonicClock) {
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    const std::uint64_t ours = MonotonicNanoseconds(Clock::now());
    clock_gettime(CLOCK_MONOTONIC, &after);
    const auto ns = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
    EXPECT_LE(ns(before), ours);
    EXPECT_LE(ours, ns(after));
}

TEST(PlaceFrames, LeavesOutTheSchedulersFramesAndKeepsThree) {
    struct Case {
        const char* what;
        std::vector<std::string> stack;
        std::vector<std::string> place;
    };
    const Case cases[] = {
        {"a journal's wait in an fsync",
         {"__schedule", "schedule", "jbd2_log_wait_commit", "ext4_sync_file", "vfs_fsync_range", "do_fsync"},
         {"jbd2_log_wait_commit", "ext4_sync_file", "vfs_fsync_range"}},
        {"a wait for a page's write-back",
         {"__traceiter_sched_switch", "__schedule", "schedule", "io_schedule", "folio_wait_bit_common",
          "folio_wait_writeback"},
         {"folio_wait_bit_common", "folio_wait_writeback"}},
        {"a timeout",
         {"schedule_timeout", "wait_for_completion_io", "submit_bio_wait"},
         {"wait_for_completion_io", "submit_bio_wait"}},
        {"nothing but the scheduler keeps its last frame", {"__schedule", "schedule"}, {"schedule"}},
        {"an empty stack", {}, {}},
        {"a frame named only by its address", {"__schedule", "0xffffffffc0123456"}, {"0xffffffffc0123456"}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceFrames(c.stack), c.place) << c.what;
    EXPECT_EQ(PlaceFrames(cases[0].stack, 1), std::vector<std::string>{"jbd2_log_wait_commit"});
}

TEST(WokenInInterrupt, TellsAnInterruptsWakeupFromATasks) {
    struct Case {
        std::vector<std::string> wakerStack;
        bool interrupt;
    };
    const Case cases[] = {
        {{"try_to_wake_up", "blk_mq_end_request", "virtblk_done", "vring_interrupt",
          "__handle_irq_event_percpu", "handle_irq_event", "handle_edge_irq", "__common_interrupt",
          "common_interrupt", "asm_common_interrupt"},
         true},
        {{"try_to_wake_up", "__wake_up_common", "blk_complete_reqs", "handle_softirqs", "run_ksoftirqd"},
         true},
        {{"try_to_wake_up", "hrtimer_wakeup", "__hrtimer_run_queues", "hrtimer_interrupt",
          "__sysvec_apic_timer_interrupt", "sysvec_apic_timer_interrupt"},
         true},
        {{"try_to_wake_up", "__wake_up_common", "jbd2_journal_commit_transaction", "kjournald2", "kthread"},
         false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(WokenInInterrupt(c.wakerStack), c.interrupt) << c.wakerStack.size();
}

// The waker as the table names it. An idle task (pid 0, "swapper/3") wakes a
// thread only from an interrupt: a wakeup handed to an idle CPU, or an
// interrupt that came while it idled, names the interrupt and never the idle
// task, nor nothing.
TEST(WakerName, NamesTheThreadOrTheInterrupt) {
    struct Case {
        unsigned pid;
        const char* name;
        bool inInterrupt;
        const char* named;
    };
    const Case cases[] = {
        {812, "jbd2/vda-8", false, "jbd2/vda-8"},
        {95, "kworker/u8:2", false, "kworker/u8:2"},
        {4242, "zarvel", true, "an interrupt"},  // the task an interrupt interrupted is not the waker
        {0, "swapper/3", false, "an interrupt"},
        {0, "swapper/0", true, "an interrupt"},
        {0, "", false, ""},  // no waking seen
        {17, "", false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WakerName(c.pid, c.name, c.inInterrupt), c.named) << c.pid << " " << c.name;
}

TEST(KernelSymbols, NamesTheFunctionThatHoldsAnAddress) {
    const KernelSymbols symbols = KernelSymbols::FromText(
        "ffffffff81000000 T _stext\n"
        "ffffffff81001000 t ext4_sync_file\n"
        "ffffffff81002000 D some_data\n"
        "ffffffff81003000 T blk_mq_run_hw_queue.part.0\n"
        "ffffffff81004000 W weak_one\n"
        "0000000000000000 T hidden_without_syslog\n"
        "garbage line\n"
        "ffffffffc0100000 t nfs_file_fsync\t[nfs]\n"
        "ffffffffc0000000 t jbd2_log_wait_commit\t[jbd2]");
    EXPECT_EQ(symbols.Size(), 6u);
    struct Case {
        std::uint64_t address;
        const char* name;
    };
    const Case cases[] = {
        {0xffffffff81000000, "_stext"},
        {0xffffffff81001234, "ext4_sync_file"},
        {0xffffffff81002010, "ext4_sync_file"},  // data is no function's
        {0xffffffff81003001, "blk_mq_run_hw_queue"},
        {0xffffffff81004fff, "weak_one"},
        {0xffffffffc0000010, "jbd2_log_wait_commit"},
        {0xffffffffc0100040, "nfs_file_fsync"},
        {0xffffffff80ffffff, "0xffffffff80ffffff"},  // below every function
    };
    for (const Case& c : cases) EXPECT_EQ(symbols.NameOf(c.address), c.name) << std::hex << c.address;
    // Addresses hidden: every frame shows as its address.
    EXPECT_EQ(KernelSymbols::FromText("0000000000000000 T a\n0000000000000000 t b\n").NameOf(0x1234),
              "0x1234");
}

const std::vector<std::string> kFsync = {"jbd2_log_wait_commit", "ext4_sync_file", "vfs_fsync_range"};
const std::vector<std::string> kWriteback = {"folio_wait_bit_common", "folio_wait_writeback"};
const std::vector<std::string> kOpen = {"rwsem_down_write_slowpath", "path_openat"};

TEST(SleepTable, SumsEachPlaceOverTheRunLongestFirst) {
    SleepTable table;
    const std::vector<SleptIn> first = {{kFsync, 0.020, "jbd2/vda-8"}, {kWriteback, 0.001, "an interrupt"}};
    const std::vector<SleptIn> second = {
        {kWriteback, 0.002, ""}, {kFsync, 0.004, "kworker/u16:1"}, {kWriteback, 0.003, "an interrupt"}};
    table.AddSample(1, 0.025, first);
    table.AddSample(2, 0.010, second);
    table.AddSample(3, 0.001, {});
    table.AddOutside(0.5);
    table.AddOutside(0.25);

    const std::vector<SleepRow> rows = table.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].frames, kFsync);
    EXPECT_NEAR(rows[0].seconds, 0.024, 1e-12);
    EXPECT_EQ(rows[0].count, 2);
    EXPECT_EQ(rows[0].waker, "jbd2/vda-8");  // the waker of the longest
    EXPECT_EQ(rows[1].frames, kWriteback);
    EXPECT_NEAR(rows[1].seconds, 0.006, 1e-12);
    EXPECT_EQ(rows[1].count, 3);
    EXPECT_EQ(rows[1].waker, "an interrupt");
    EXPECT_EQ(table.Sleeps(), 5);
    EXPECT_NEAR(table.Seconds(), 0.030, 1e-12);
    EXPECT_EQ(table.OutsideSleeps(), 2);
    EXPECT_NEAR(table.OutsideSeconds(), 0.75, 1e-12);

    const SampleSleeps* two = table.OfSample(2);
    ASSERT_NE(two, nullptr);
    EXPECT_NEAR(two->asleepSeconds, 0.009, 1e-12);
    ASSERT_EQ(two->rows.size(), 2u);
    EXPECT_EQ(two->rows[0].frames, kWriteback);
    EXPECT_EQ(two->rows[0].count, 2);
    EXPECT_EQ(two->rows[1].frames, kFsync);
    EXPECT_EQ(table.OfSample(3), nullptr);  // no sleep
    EXPECT_EQ(table.OfSample(4), nullptr);

    table.Clear();
    EXPECT_TRUE(table.Rows().empty());
    EXPECT_EQ(table.Sleeps(), 0);
    EXPECT_EQ(table.OutsideSleeps(), 0);
    EXPECT_EQ(table.OfSample(1), nullptr);
}

TEST(SleepTable, KeepsTheLongestSamplesAndAFewPlacesEach) {
    SleepTable table(3);
    const std::vector<SleptIn> sleeps = {
        {kFsync, 0.001, ""}, {kWriteback, 0.002, ""}, {kOpen, 0.003, ""}, {{"a"}, 0.0005, ""}};
    const double seconds[] = {0.010, 0.050, 0.020, 0.005, 0.040, 0.030};
    for (int i = 0; i < 6; ++i) table.AddSample(i + 1, seconds[i], sleeps);
    EXPECT_EQ(table.KeptSamples(), 3u);
    for (long long kept : {2, 5, 6}) {
        const SampleSleeps* sample = table.OfSample(kept);
        ASSERT_NE(sample, nullptr) << kept;
        ASSERT_EQ(sample->rows.size(), SleepTable::kRowsPerSample);
        EXPECT_EQ(sample->rows[0].frames, kOpen);
        EXPECT_NEAR(sample->asleepSeconds, 0.0065, 1e-12);  // all of its sleeps, the places left out too
    }
    for (long long dropped : {1, 3, 4}) EXPECT_EQ(table.OfSample(dropped), nullptr) << dropped;
    // The run's table holds every place still.
    EXPECT_EQ(table.Rows().size(), 4u);
    EXPECT_EQ(table.Sleeps(), 24);
}

TEST(KernelStacksText, NamesTheFramesWithTheirTimes) {
    struct Case {
        SleepRow row;
        const char* point;
        const char* text;
    };
    const Case cases[] = {
        {{kFsync, 0.0241, 1, ""},
         ".",
         "24.1 ms in jbd2_log_wait_commit \xE2\x86\x90 ext4_sync_file \xE2\x86\x90 vfs_fsync_range"},
        {{kWriteback, 0.0015, 3, ""},
         ",",
         "1,5 ms in folio_wait_bit_common \xE2\x86\x90 folio_wait_writeback (3 sleeps)"},
        {{{"schedule"}, 0.000250, 1, ""}, ".", "250 \xC2\xB5s in schedule"},
        {{{"a", "b"}, 2.5, 2, ""}, ".", "2.5 s in a \xE2\x86\x90 b (2 sleeps)"},
    };
    for (const Case& c : cases) EXPECT_EQ(SleepRowText(c.row, c.point), c.text);
    EXPECT_EQ(FramesText(std::vector<std::string>{}), "");

    SampleSleeps sample{7, 0.03, 0.0256, {{kFsync, 0.0241, 1, ""}, {kWriteback, 0.0015, 3, ""}}};
    EXPECT_EQ(
        SampleSleepsText(sample),
        "24.1 ms in jbd2_log_wait_commit \xE2\x86\x90 ext4_sync_file \xE2\x86\x90 vfs_fsync_range; 1.5 ms in "
        "folio_wait_bit_common \xE2\x86\x90 folio_wait_writeback (3 sleeps)");
}

TEST(KernelStacksText, GivesTheRunsTableInTheTerminalsSigns) {
    SleepTable table;
    table.AddSample(1, 0.03, std::vector<SleptIn>{{kFsync, 0.0241, "jbd2/vda-8"}, {kWriteback, 0.0015, ""}});
    table.AddOutside(0.002);
    table.SetLost(2);
    TextStyle ascii;
    ascii.unicode = false;
    EXPECT_EQ(
        KernelStacksText(table, ascii),
        "where it slept (kernel stacks): 2 sleeps, 25.6 ms inside the samples; 1 sleep, 2 ms between them\n"
        "  24.1 ms  1 sleep  jbd2_log_wait_commit <- ext4_sync_file <- vfs_fsync_range, woken by jbd2/vda-8\n"
        "  1.5 ms  1 sleep  folio_wait_bit_common <- folio_wait_writeback\n"
        "  2 sleeps lost: the kernel's buffer was full\n");
    const std::string one = KernelStacksText(table, TextStyle{}, 1);
    EXPECT_NE(one.find("  and 1 place more\n"), std::string::npos) << one;
    EXPECT_NE(one.find("\xE2\x86\x90"), std::string::npos) << one;
}

TEST(KernelStacksText, GivesTheJson) {
    SleepTable table;
    EXPECT_EQ(KernelStacksJson(table), "[]");
    table.AddSample(1, 0.03, std::vector<SleptIn>{{kFsync, 0.5, "jbd2/vda-8"}, {{"a\"b"}, 0.25, ""}});
    EXPECT_EQ(
        KernelStacksJson(table),
        "[{\"frames\":[\"jbd2_log_wait_commit\",\"ext4_sync_file\",\"vfs_fsync_range\"],\"seconds\":0.5,"
        "\"count\":1,\"waker\":\"jbd2/vda-8\"},{\"frames\":[\"a\\\"b\"],\"seconds\":0.25,\"count\":1,"
        "\"waker\":null}]");
    EXPECT_EQ(KernelStacksJson(table, 1).find("a\\\"b"), std::string::npos);
    EXPECT_EQ(KernelSleepsJson(table),
              "{\"sleeps\":2,\"seconds\":0.75,\"outside_sleeps\":0,\"outside_seconds\":0,\"lost\":0}");
}

// The summary: each largest sample with its places, the run's table after
// them, and the JSON's keys; none of it where the stacks were not recorded.
TEST(KernelStacksText, TheSummaryCarriesThemOnlyWhereRecorded) {
    RunReport report;
    report.figures.count = 1;
    StampedSample sample{0.03f, {}};
    sample.stamp.number = 1;
    report.largest.push_back({sample, 0.001});
    const std::string plainText = SummaryText(report, TextStyle{});
    const std::string plainJson = SummaryJson(report);
    EXPECT_EQ(plainText.find("slept"), std::string::npos);
    EXPECT_NE(plainJson.find("\"kernel_stacks\":null,\"kernel_sleeps\":null,"), std::string::npos)
        << plainJson;

    SleepTable table;
    table.AddSample(1, 0.03, std::vector<SleptIn>{{kFsync, 0.0241, ""}});
    report.facts.kernelStacks = table;
    const std::string text = SummaryText(report, TextStyle{});
    EXPECT_NE(text.find("\n    slept 24.1 ms in jbd2_log_wait_commit"), std::string::npos) << text;
    EXPECT_NE(text.find("\nwhere it slept (kernel stacks): 1 sleep"), std::string::npos) << text;
    const std::string json = SummaryJson(report);
    EXPECT_NE(json.find("\"kernel_stacks\":[{\"frames\":[\"jbd2_log_wait_commit\""), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"kernel_sleeps\":{\"sleeps\":1,"), std::string::npos) << json;
}

// Without the eBPF form, Start says why and nothing is recorded; with it,
// Start's answer is one and the same however often it is asked.
TEST(KernelStacks, StartAnswersOnceAndTheSameEachTime) {
    std::unique_ptr<KernelStacks> stacks = MakeKernelStacks();
    const std::optional<std::string> first = stacks->Start();
    EXPECT_EQ(stacks->Start(), first);
    EXPECT_EQ(stacks->Recording(), !first.has_value());
    if (!KernelStacksBuilt()) {
        EXPECT_EQ(first, std::string(kKernelStacksNotBuilt));
    }
    if (first) {
        stacks->Collect(IntervalOf(1, Clock::now(), Clock::now()));
        EXPECT_EQ(stacks->Table().Sleeps(), 0);
        EXPECT_TRUE(stacks->Table().Rows().empty());
    }
}

// What the cycles hand the kernel stacks: each sample's own interval, after
// its file is deleted and before pump 4, never inside the interval.
class ScriptedStacks : public KernelStacks {
public:
    std::vector<std::string>* events = nullptr;
    std::filesystem::path folder;
    std::vector<SampleInterval> intervals;
    std::optional<std::string> Start() override { return std::nullopt; }
    bool Recording() const override { return true; }
    void Clear() override {}
    void Collect(const SampleInterval& interval) override {
        intervals.push_back(interval);
        const bool fileLeft =
            std::filesystem::exists(folder / ("tmp" + std::to_string(interval.sample) + ".raw"));
        events->push_back("collect " + std::to_string(interval.sample) + (fileLeft ? " with its file" : ""));
    }
    SleepTable Table() const override { return SleepTable(); }
};

class Watcher : public RunObserver, public SampleConsumer {
public:
    std::vector<std::string> events;
    std::vector<StampedSample> samples;
    CycleLoop* loop = nullptr;
    bool DeleteTicked() const override { return true; }
    void PumpEvents(PumpPoint at) override {
        events.push_back("pump " + std::to_string(at.cycle) + "." + std::to_string(at.pump));
        if (at.cycle == 3 && at.pump == 4) loop->Stop();
    }
    std::optional<RunError> Show(const JudgedSample&) override { return std::nullopt; }
    std::optional<RunError> Take(const StampedSample& sample) override {
        samples.push_back(sample);
        return std::nullopt;
    }
};

TEST(KernelStacks, TheCyclesHandOnEachSamplesIntervalAfterItsDelete) {
    TempDir dir;
    TestFolder folder;
    ASSERT_FALSE(folder.Open(dir.path()));
    CycleLoop loop;
    Watcher watcher;
    watcher.loop = &loop;
    ScriptedStacks stacks;
    stacks.events = &watcher.events;
    stacks.folder = dir.path();
    loop.CollectSleepsIn(&stacks);
    SampleConsumer* keepers[] = {&watcher};
    const std::uint64_t before = MonotonicNanoseconds(Clock::now());
    ASSERT_EQ(loop.RunCycles(folder, nullptr, {64, 1.0, false, 1, 0}, watcher, {nullptr, keepers}),
              std::nullopt);
    const std::uint64_t after = MonotonicNanoseconds(Clock::now());
    const std::vector<std::string> expected = {"pump 1.1", "pump 1.2", "pump 1.3", "collect 1", "pump 1.4",
                                               "pump 2.1", "pump 2.2", "pump 2.3", "collect 2", "pump 2.4",
                                               "pump 3.1", "pump 3.2", "pump 3.3", "collect 3", "pump 3.4"};
    EXPECT_EQ(watcher.events, expected);
    ASSERT_EQ(stacks.intervals.size(), 3u);
    ASSERT_EQ(watcher.samples.size(), 3u);
    std::uint64_t last = before;
    for (std::size_t i = 0; i < 3; ++i) {
        const SampleInterval& interval = stacks.intervals[i];
        EXPECT_EQ(interval.sample, static_cast<long long>(i + 1));
        EXPECT_LE(last, interval.span.start);
        EXPECT_LT(interval.span.start, interval.span.end);
        EXPECT_FLOAT_EQ(static_cast<float>(interval.span.Seconds()), watcher.samples[i].seconds);
        last = interval.span.end;
    }
    EXPECT_LE(last, after);
}

}  // namespace
}  // namespace zarvel
