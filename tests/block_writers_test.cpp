#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/kernel_stacks/block_writers.h"
#include "engine/kernel_stacks/kernel_stacks.h"
#include "temp_dir.h"

namespace zarvel {
namespace {

using std::chrono::system_clock;

constexpr DiskNumber kVda{254, 0};
constexpr DiskNumber kLoop{7, 3};
constexpr DiskNumber kOther{8, 16};
constexpr long long kSelf = 500;
constexpr std::uint64_t kMiB = 1 << 20;

BlockCount Count(std::uint64_t slot, long long pid, DiskNumber disk, const char* command, std::uint64_t bytes,
                 std::uint64_t flushed = 0) {
    BlockCount count;
    count.slot = slot;
    count.pid = pid;
    count.disk = disk;
    count.command = command;
    count.bytes = bytes;
    count.requests = 1;
    count.deviceNanoseconds = 2'000'000;
    count.flushedBytes = flushed;
    return count;
}

// A window of slots 10 to 12 on vda and the loop device: what falls outside
// it in time or disk is not counted, this process's bytes count only in the
// whole, a process's slots and disks add up, and the largest come first.
TEST(SumBlockCounts, CountsTheWindowsDisksByProcessWithoutThisOne) {
    const std::vector<BlockCount> counts = {
        Count(9, 4242, kVda, "nightly-backup", 50 * kMiB),    // the slot before the window
        Count(10, 4242, kVda, "nightly-backup", 30 * kMiB),   // its first slot
        Count(12, 4242, kLoop, "nightly-backup", 20 * kMiB),  // its last, another of the disks
        Count(13, 4242, kVda, "nightly-backup", 70 * kMiB),   // the slot after
        Count(11, 977, kVda, "rsync", 8 * kMiB, 8 * kMiB),    // flushed for it
        Count(11, 31, kOther, "postgres", 90 * kMiB),         // a disk of no concern
        Count(11, kSelf, kVda, "zarvel", 4 * kMiB),           // this process
        Count(11, 12, kVda, "jbd2/vda-8", 8 * kMiB),          // as many as rsync's
    };
    const BlockAccount account = SumBlockCounts(counts, {kVda, kLoop}, 10, 12, kSelf);
    EXPECT_EQ(account.allBytes, (30 + 20 + 8 + 4 + 8) * kMiB);
    EXPECT_EQ(account.ownBytes, 4 * kMiB);
    ASSERT_EQ(account.writers.size(), 3u);
    EXPECT_EQ(account.writers[0], (BlockWriter{4242, "nightly-backup", 50 * kMiB, 2, 0.004, 0}));
    // Equal bytes in pid order.
    EXPECT_EQ(account.writers[1].pid, 12);
    EXPECT_EQ(account.writers[2], (BlockWriter{977, "rsync", 8 * kMiB, 1, 0.002, 8 * kMiB}));
}

TEST(SumBlockCounts, NamesAProcessByItsLatestCommand) {
    // A process that ran another program (exec) keeps one pid.
    const std::vector<BlockCount> counts = {Count(3, 7, kVda, "sh", kMiB), Count(5, 7, kVda, "tar", kMiB),
                                            Count(4, 7, kVda, "sh", kMiB)};
    const BlockAccount account = SumBlockCounts(counts, {kVda}, 0, 10, kSelf);
    ASSERT_EQ(account.writers.size(), 1u);
    EXPECT_EQ(account.writers[0].command, "tar");
    EXPECT_EQ(account.writers[0].bytes, 3 * kMiB);
}

TEST(SumBlockCounts, CountsNothingWithoutADisk) {
    const BlockAccount account = SumBlockCounts({Count(1, 7, kVda, "dd", kMiB)}, {}, 0, 10, kSelf);
    EXPECT_TRUE(account.writers.empty());
    EXPECT_EQ(account.allBytes, 0u);
}

// Five named, largest first, each with its share of everyone's bytes (this
// process's among them), and from the kernel.
TEST(OthersOf, NamesTheFiveLargestWithTheirShareOfAll) {
    BlockAccount account;
    for (long long pid = 1; pid <= 7; ++pid)
        account.writers.push_back(
            {pid, "w" + std::to_string(pid), static_cast<std::uint64_t>(80 - 10 * pid), 1, 0, 0});
    account.writers.push_back({9, "idle", 0, 0, 0, 0});
    account.ownBytes = 100;
    account.allBytes = 100 + 70 + 60 + 50 + 40 + 30 + 20 + 10;
    const system_clock::time_point from = system_clock::time_point(std::chrono::seconds(1'800'000'000));
    const system_clock::time_point to = from + std::chrono::seconds(3);
    const OtherWriters others = OthersOf(account, from, to);
    EXPECT_EQ(others.source, WritersSource::Kernel);
    EXPECT_EQ(others.from, from);
    EXPECT_EQ(others.to, to);
    EXPECT_EQ(others.notRead, 0);
    ASSERT_EQ(others.writers.size(), 5u);
    EXPECT_EQ(others.writers[0].pid, 1);
    EXPECT_EQ(others.writers[0].command, "w1");
    EXPECT_EQ(others.writers[0].writeBytes, 70u);
    EXPECT_DOUBLE_EQ(others.writers[0].share, 70.0 / 380.0);
    EXPECT_EQ(others.writers[4].pid, 5);
    EXPECT_TRUE(others.writers[4].unit.empty());
}

TEST(OthersOf, NamesNoOneWhereNoOneElseWrote) {
    BlockAccount account;
    account.ownBytes = account.allBytes = 4096;
    const OtherWriters others = OthersOf(account, {}, {});
    EXPECT_TRUE(others.writers.empty());
    EXPECT_EQ(others.source, WritersSource::Kernel);
}

// The system clock's window in the monotonic clock's slots of 100 ms, from
// one reading of both.
TEST(SlotsOf, TurnsTheSystemClocksWindowIntoSlots) {
    const system_clock::time_point now = system_clock::time_point(std::chrono::seconds(1'800'000'000));
    const std::uint64_t monotonic = 5'000'000'000;  // 5 s since boot: slot 50
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        system_clock::time_point from, to;
        std::uint64_t first, last;
    };
    const Case cases[] = {
        {"the last 2.5 s", now - milliseconds(2500), now, 25, 50},
        {"a window in the past", now - milliseconds(3050), now - milliseconds(1001), 19, 39},
        {"one that ends later than now", now - milliseconds(100), now + milliseconds(200), 49, 52},
        {"from before the boot", now - std::chrono::seconds(60), now - milliseconds(4900), 0, 1},
        {"one that ends before it begins", now - milliseconds(1000), now - milliseconds(2000), 40, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SlotsOf(c.from, c.to, now, monotonic), std::make_pair(c.first, c.last)) << c.what;
    }
}

TEST(DiskNumbersOf, ReadsEachFoldersDevFileOnce) {
    TempDir sys;
    auto folder = [&](const char* name, const char* dev) {
        std::filesystem::create_directory(sys / name);
        if (dev) std::ofstream(sys / name / "dev") << dev;
        return sys / name;
    };
    const std::vector<std::filesystem::path> folders = {
        folder("vda", "254:0\n"),   folder("loop3", "7:3"), folder("none", nullptr),
        folder("bad", "x:1\n"),     folder("half", "8\n"),  folder("trailing", "8:1 junk\n"),
        folder("again", "254:0\n"), sys / "missing",
    };
    EXPECT_EQ(DiskNumbersOf(folders), (std::vector<DiskNumber>{kVda, kLoop}));
}

// Each tracepoint a kernel lacks is said once, in its own words; without
// block_rq_issue there is no account, and that alone is said.
TEST(LackingOf, SaysWhatEachMissingTracepointLoses) {
    const BlockTracepoints all{true, true, true, true, false, true, 0};
    struct Case {
        const char* what;
        BlockTracepoints found;
        std::vector<std::string> said;
    };
    auto without = [&](bool BlockTracepoints::*tracepoint) {
        BlockTracepoints found = all;
        found.*tracepoint = false;
        return found;
    };
    const Case cases[] = {
        {"all of them", all, {}},
        {"an older kernel's dirty page for the folio", {true, true, true, false, true, false, 1}, {}},
        {"only the inode's", {true, true, true, false, false, true, 0}, {}},
        {"no block_io_start", without(&BlockTracepoints::ioStart), {kBlockWritersNoIoStart}},
        {"no block_rq_complete", without(&BlockTracepoints::complete), {kBlockWritersNoComplete}},
        {"no write-back tracepoint", {true, true, true, false, false, false, 0}, {kBlockWritersNoWriteback}},
        {"no block_rq_issue", without(&BlockTracepoints::issue), {kBlockWritersNoIssue}},
        {"nothing at all", {}, {kBlockWritersNoIssue}},
        {"only block_rq_issue",
         {false, true, false, false, false, false, 0},
         {kBlockWritersNoIoStart, kBlockWritersNoComplete, kBlockWritersNoWriteback}},
    };
    for (const Case& c : cases) EXPECT_EQ(LackingOf(c.found), c.said) << c.what;
}

// The account over the kernel's counts as BlockWriters reads them, here
// given by the test: the disks first, the window from the clocks, this
// process left out.
class ScriptedWriters : public BlockWriters {
public:
    std::optional<std::vector<BlockCount>> counts;
    std::vector<std::string> Lacking() const override { return {}; }

protected:
    std::optional<std::vector<BlockCount>> Counts() const override { return counts; }
};

std::uint64_t MonotonicSlotNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
            static_cast<std::uint64_t>(now.tv_nsec)) /
           kBlockSlotNanoseconds;
}

TEST(BlockWriters, AnswersForTheGivenDisksOverTheWindowWithoutThisProcess) {
    ScriptedWriters writers;
    const system_clock::time_point to = system_clock::now();
    const system_clock::time_point from = to - std::chrono::seconds(3);
    const std::uint64_t slot = MonotonicSlotNow();
    writers.counts = std::vector<BlockCount>{
        Count(slot, 4242, kVda, "nightly-backup", 64 * kMiB),
        Count(slot - 1, getpid(), kVda, "zarvel", 16 * kMiB),
        Count(slot - 600, 977, kVda, "rsync", 32 * kMiB),  // a minute before
        Count(slot, 31, kOther, "postgres", 90 * kMiB),
    };
    EXPECT_FALSE(writers.Around(from, to)) << "no disk given yet";

    writers.SetDisks({kVda});
    const std::optional<OtherWriters> others = writers.Around(from, to);
    ASSERT_TRUE(others);
    EXPECT_EQ(others->source, WritersSource::Kernel);
    ASSERT_EQ(others->writers.size(), 1u);
    EXPECT_EQ(others->writers[0].command, "nightly-backup");
    EXPECT_EQ(others->writers[0].pid, 4242);
    EXPECT_DOUBLE_EQ(others->writers[0].share, 0.8);
    const std::optional<BlockAccount> account = writers.Account(from, to);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->ownBytes, 16 * kMiB);

    writers.counts.reset();
    EXPECT_FALSE(writers.Around(from, to)) << "the kernel keeps no counts";
}

// Built without the eBPF, or not allowed to load it, there is no account;
// recording, there is one, and what it lacks is said in sentences.
TEST(BlockWriters, TheKernelStacksGiveAnAccountOnlyWhenRecording) {
    std::unique_ptr<KernelStacks> stacks = MakeKernelStacks();
    const std::optional<std::string> refused = stacks->Start();
    if (refused) {
        EXPECT_EQ(stacks->Writers(), nullptr);
        return;
    }
    const std::shared_ptr<BlockWriters> writers = stacks->Writers();
    ASSERT_NE(writers, nullptr);
    for (const std::string& lack : writers->Lacking()) EXPECT_EQ(lack.back(), '.') << lack;
    EXPECT_FALSE(writers->Around(system_clock::now() - std::chrono::seconds(1), system_clock::now()))
        << "no disk given";
}

}  // namespace
}  // namespace zarvel
