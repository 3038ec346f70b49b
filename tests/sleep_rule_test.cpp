#include "engine/tally/sleep_rule.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/tally/run_tally.h"
#include "engine/tally/sleep_reason.h"

namespace zarvel {
namespace {

// What changed around a stall, built up for a case.
struct Seen {
    std::uint64_t busyMs = 0, writes = 0, flushes = 0, inFlight = 0;
    bool disk = true;          // a disk was read
    bool flushesKnown = true;  // the kernel counts flushes
    double memorySeconds = 0;  // memory pressure, some
    std::uint64_t dirty = 0, writeback = 0;
    std::uint64_t threshold = 1000, background = 500;  // the throttle point is 750 pages
    std::uint64_t slack = 0;                           // how far the counts may be off
    std::optional<std::uint64_t> commits{};
    const char* servedBy = "";
};

EvidenceDelta DeltaOf(const Seen& seen) {
    EvidenceDelta delta;
    if (seen.disk) {
        delta.disks[0] = {"vda",       seen.writes,  seen.writes * 8, seen.busyMs,
                          seen.busyMs, seen.flushes, seen.inFlight,   seen.flushesKnown};
        delta.diskCount = 1;
    }
    delta.memoryPressureSeconds = seen.memorySeconds;
    delta.dirty = DirtyPages{seen.dirty, seen.writeback, seen.threshold, seen.background, seen.slack};
    delta.journalCommits = seen.commits;
    delta.servedBy = seen.servedBy;
    return delta;
}

// Each rule at its edge: just holding and just not, and the order of the
// rules where several hold.
TEST(JudgeSleep, TheFirstRuleThatHoldsIsTheReason) {
    struct Case {
        const char* what;
        Seen seen;
        double asleep;
        SleepReason reason;
    };
    const Case cases[] = {
        {"nothing happened", {}, 0.025, SleepReason::Unexplained},
        // device: busy half the time asleep or more, or a flush
        {"busy exactly half the time asleep", {.busyMs = 250}, 0.5, SleepReason::Device},
        {"busy just under half", {.busyMs = 249}, 0.5, SleepReason::Unexplained},
        {"busy all the time", {.busyMs = 25, .writes = 3}, 0.025, SleepReason::Device},
        {"idle but one flush", {.flushes = 1}, 0.025, SleepReason::Device},
        {"writes alone do not make the disk the reason",
         {.busyMs = 1, .writes = 40},
         0.025,
         SleepReason::Unexplained},
        {"busy without a disk read", {.busyMs = 25, .disk = false}, 0.025, SleepReason::Unexplained},
        // writeback: dirty and write-back above the throttle point
        {"dirty just above the throttle point",
         {.dirty = 700, .writeback = 51},
         0.025,
         SleepReason::Writeback},
        {"dirty at the throttle point", {.dirty = 700, .writeback = 50}, 0.025, SleepReason::Unexplained},
        {"dirty within the counts' slack under the point",
         {.dirty = 600, .writeback = 50, .slack = 101},
         0.025,
         SleepReason::Writeback},
        {"dirty just beyond the counts' slack under the point",
         {.dirty = 600, .writeback = 50, .slack = 100},
         0.025,
         SleepReason::Unexplained},
        {"write-back before the busy disk",
         {.busyMs = 25, .flushes = 2, .dirty = 2000},
         0.025,
         SleepReason::Writeback},
        {"no threshold known",
         {.dirty = 2000, .threshold = 0, .background = 0},
         0.025,
         SleepReason::Unexplained},
        // memory: pressure of half the time asleep or more
        {"memory pressure exactly half", {.memorySeconds = 0.0125}, 0.025, SleepReason::Memory},
        {"memory pressure just under half", {.memorySeconds = 0.0124}, 0.025, SleepReason::Unexplained},
        {"memory before the busy disk", {.busyMs = 25, .memorySeconds = 0.02}, 0.025, SleepReason::Memory},
        {"write-back before memory", {.memorySeconds = 0.02, .dirty = 2000}, 0.025, SleepReason::Writeback},
        // journal: a commit, the disk otherwise idle
        {"a commit on an idle disk", {.busyMs = 2, .commits = 1}, 0.025, SleepReason::Journal},
        {"no commit", {.busyMs = 2, .commits = 0}, 0.025, SleepReason::Unexplained},
        {"a commit on a busy disk is the disk", {.busyMs = 20, .commits = 1}, 0.025, SleepReason::Device},
        {"a commit with a flush is the disk", {.flushes = 1, .commits = 1}, 0.025, SleepReason::Device},
        // server: served, the disk idle
        {"served by FUSE, no disk", {.disk = false, .servedBy = "fuse.sshfs"}, 0.3, SleepReason::Server},
        {"served by NFS", {.disk = false, .servedBy = "nfs4"}, 0.3, SleepReason::Server},
        {"served, but the disk busy", {.busyMs = 300, .servedBy = "fuseblk"}, 0.3, SleepReason::Device},
        {"a journal commit before the server",
         {.commits = 1, .servedBy = "fuseblk"},
         0.3,
         SleepReason::Journal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EvidenceDelta delta = DeltaOf(c.seen);
        EXPECT_EQ(JudgeSleep(&delta, c.asleep).reason, c.reason);
    }
}

// The evidence for people: whole ms from 10 ms asleep on, whole µs below.
TEST(JudgeSleep, TheEvidenceSaysWhatItWasJudgedFrom) {
    struct Case {
        const char* what;
        Seen seen;
        double asleep;
        const char* evidence;
    };
    const Case cases[] = {
        {"the disk",
         {.busyMs = 24, .writes = 3, .flushes = 1},
         0.025,
         "vda busy 24 of 25 ms; 3 writes, 1 flush"},
        {"the disk in µs",
         {.busyMs = 4, .writes = 1, .flushes = 0, .inFlight = 2},
         0.0065,
         "vda busy 4000 of 6500 \xC2\xB5s; 1 write, 0 flushes, 2 in flight"},
        {"no flushes counted",
         {.busyMs = 20, .writes = 2, .flushesKnown = false},
         0.025,
         "vda busy 20 of 25 ms; 2 writes"},
        {"write-back",
         {.busyMs = 25, .writes = 9, .dirty = 2560, .writeback = 512},
         0.025,
         "dirty 10 MiB and 2048 KiB in write-back, throttling from 3000 KiB (limit 4000 KiB); vda busy 25 of "
         "25 "
         "ms; 9 writes, 0 flushes"},
        {"write-back, with how far the counts may be off",
         {.disk = false, .dirty = 700, .writeback = 0, .slack = 768},
         0.025,
         "dirty 2800 KiB and 0 KiB in write-back, throttling from 3000 KiB (limit 4000 KiB; counted to "
         "within "
         "3072 KiB)"},
        {"memory", {.disk = false, .memorySeconds = 0.018}, 0.025, "memory pressure 18 of 25 ms"},
        {"the journal",
         {.writes = 2, .commits = 1},
         0.025,
         "1 journal commit; vda busy 0 of 25 ms; 2 writes, 0 flushes"},
        {"the server", {.disk = false, .servedBy = "fuse"}, 0.3, "served by fuse"},
        {"unexplained",
         {.busyMs = 1, .commits = 0},
         0.025,
         "vda busy 1 of 25 ms; 0 writes, 0 flushes; 0 journal commits; memory pressure 0 of 25 ms; dirty 0 "
         "KiB "
         "and 0 KiB in write-back, throttling from 3000 KiB (limit 4000 KiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EvidenceDelta delta = DeltaOf(c.seen);
        EXPECT_EQ(JudgeSleep(&delta, c.asleep).evidence, c.evidence);
    }
}

TEST(JudgeSleep, AnNfsServersCallsAreItsEvidence) {
    EvidenceDelta delta;
    delta.servedBy = "nfs4";
    delta.nfs = NfsCalls{12, 20, 24};
    const SleepVerdict verdict = JudgeSleep(&delta, 0.03);
    EXPECT_EQ(verdict.reason, SleepReason::Server);
    EXPECT_EQ(verdict.evidence, "served by nfs4; 12 calls, round trips 20 ms, executed in 24 ms");
}

TEST(JudgeSleep, WithoutEvidenceItIsUnexplained) {
    const SleepVerdict verdict = JudgeSleep(nullptr, 0.025);
    EXPECT_EQ(verdict.reason, SleepReason::Unexplained);
    EXPECT_EQ(verdict.evidence, "no evidence read");
}

TEST(SleepReason, EachHasItsIdAndItsWords) {
    struct Case {
        SleepReason reason;
        const char* id;
        const char* text;
    };
    const Case cases[] = {
        {SleepReason::None, "", ""},
        {SleepReason::Device, "device", "the disk"},
        {SleepReason::Writeback, "writeback", "write-back"},
        {SleepReason::Journal, "journal", "the journal"},
        {SleepReason::Memory, "memory", "memory"},
        {SleepReason::Server, "server", "the server"},
        {SleepReason::Unexplained, "unexplained", "unexplained"},
    };
    ASSERT_EQ(std::size(cases), kSleepReasons);
    for (const Case& c : cases) {
        EXPECT_EQ(ReasonId(c.reason), c.id);
        EXPECT_EQ(ReasonText(c.reason), c.text);
    }
    ReasonCounts counts{};
    EXPECT_EQ(ReasonsText(counts), "");
    counts[static_cast<std::size_t>(SleepReason::Journal)] = 2;
    counts[static_cast<std::size_t>(SleepReason::Device)] = 7;
    counts[static_cast<std::size_t>(SleepReason::Server)] = 2;
    EXPECT_EQ(ReasonsText(counts), "7 the disk, 2 the journal, 2 the server");
}

// The tally gives an asleep stall its reason and evidence, and no other
// sample: a stall working, a sample that is no stall.
TEST(JudgeSleep, TheTallyJudgesOnlyAsleepStalls) {
    RunTally tally;
    const auto sample = [](long long number, float seconds, SampleSplit split) {
        StampedSample stamped{seconds, {}};
        stamped.stamp.run = 1;
        stamped.stamp.number = number;
        stamped.stamp.split = split;
        return stamped;
    };
    Seen busy{.busyMs = 24, .writes = 3, .flushes = 1};
    const EvidenceDelta delta = DeltaOf(busy);
    for (int i = 1; i <= 9; ++i) {
        const JudgedSample quiet = tally.Judge(sample(i, 0.001f, {0.001f, 0, 0, SplitKind::Full}), &delta);
        EXPECT_EQ(quiet.sample.stamp.reason, SleepReason::None);
        EXPECT_EQ(quiet.Evidence(), "");
    }
    const JudgedSample asleep =
        tally.Judge(sample(10, 0.025f, {0.0002f, 0, 0.0248f, SplitKind::Full}), &delta);
    EXPECT_EQ(asleep.sample.stamp.reason, SleepReason::Device);
    EXPECT_EQ(asleep.Evidence(), "vda busy 24 of 25 ms; 3 writes, 1 flush");
    const JudgedSample working =
        tally.Judge(sample(11, 0.025f, {0.0248f, 0, 0.0002f, SplitKind::Full}), &delta);
    EXPECT_TRUE(working.IsStall());
    EXPECT_EQ(working.sample.stamp.reason, SleepReason::None);
    const JudgedSample unread = tally.Judge(sample(12, 0.025f, {0.0002f, 0, 0.0248f, SplitKind::Full}));
    EXPECT_EQ(unread.sample.stamp.reason, SleepReason::Unexplained);

    EXPECT_EQ(tally.Stalls().ByReason()[static_cast<std::size_t>(SleepReason::Device)], 1);
    EXPECT_EQ(tally.Stalls().ByReason()[static_cast<std::size_t>(SleepReason::Unexplained)], 1);
    ASSERT_EQ(tally.Stalls().Listed().size(), 3u);
    EXPECT_EQ(tally.Stalls().Listed()[0].Evidence(), "vda busy 24 of 25 ms; 3 writes, 1 flush");
    EXPECT_EQ(tally.Stalls().Largest().front().sample.stamp.reason, SleepReason::Device);
}

}  // namespace
}  // namespace zarvel
