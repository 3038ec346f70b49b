#include "engine/machine/evidence_reading.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvel {
namespace {

TEST(ParseDiskStat, TakesTheWriteFieldsOfEveryKernelsLine) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<DiskStat> stat;
    };
    const Case cases[] = {
        {"17 fields, as from 5.5 on",
         "  177885    36105  6497978   108024   450603   963011 165981560  4587110        3   319880  "
         "5000759   "
         "501069      135 148870744   258699    60762    46925\n",
         DiskStat{450603, 165981560, 3, 319880, 5000759, 60762, true}},
        {"15 fields, with discards but no flushes", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n",
         DiskStat{5, 7, 9, 10, 11, 0, false}},
        {"11 fields, as before 4.18", "1 2 3 4 5 6 7 8 9 10 11\n", DiskStat{5, 7, 9, 10, 11, 0, false}},
        {"10 fields", "1 2 3 4 5 6 7 8 9 10\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"not numbers", "a b c d e f g h i j k\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<DiskStat> stat = ParseDiskStat(c.line);
        ASSERT_EQ(stat.has_value(), c.stat.has_value());
        if (!stat) continue;
        EXPECT_EQ(stat->writes, c.stat->writes);
        EXPECT_EQ(stat->sectorsWritten, c.stat->sectorsWritten);
        EXPECT_EQ(stat->inFlight, c.stat->inFlight);
        EXPECT_EQ(stat->busyMs, c.stat->busyMs);
        EXPECT_EQ(stat->queueMs, c.stat->queueMs);
        EXPECT_EQ(stat->flushes, c.stat->flushes);
        EXPECT_EQ(stat->flushesKnown, c.stat->flushesKnown);
    }
}

TEST(ParsePressureTotal, TakesTheTotalOfTheLineAskedFor) {
    const std::string io =
        "some avg10=0.00 avg60=0.15 avg300=0.20 total=53001206\n"
        "full avg10=0.00 avg60=0.00 avg300=0.03 total=15899852\n";
    EXPECT_EQ(ParsePressureTotal(io, "some"), 53001206u);
    EXPECT_EQ(ParsePressureTotal(io, "full"), 15899852u);
    // The CPU's file has no "full" line on older kernels.
    EXPECT_EQ(ParsePressureTotal("some avg10=1.00 avg60=0.50 avg300=0.20 total=7\n", "full"), std::nullopt);
    EXPECT_EQ(ParsePressureTotal("some avg10=1.00\n", "some"), std::nullopt);
    EXPECT_EQ(ParsePressureTotal("", "some"), std::nullopt);
    EXPECT_EQ(ParsePressureTotal("something total=5\n", "some"), std::nullopt);
}

TEST(ParseVmStat, TakesTheDirtyPagesAndTheThrottlingPoints) {
    const std::string vmstat =
        "nr_free_pages 2818930\nnr_dirty 1200\nnr_writeback 30\nnr_writeback_temp 0\n"
        "nr_dirty_threshold 1000\nnr_dirty_background_threshold 500\npgpgin 1\n";
    const std::optional<DirtyPages> dirty = ParseVmStat(vmstat);
    ASSERT_TRUE(dirty);
    EXPECT_EQ(dirty->dirty, 1200u);
    EXPECT_EQ(dirty->writeback, 30u);  // not nr_writeback_temp
    EXPECT_EQ(dirty->threshold, 1000u);
    EXPECT_EQ(dirty->backgroundThreshold, 500u);
    EXPECT_EQ(dirty->ThrottlePoint(), 750u);
    EXPECT_TRUE(dirty->Throttled());
    EXPECT_EQ(ParseVmStat("nr_dirty 1\nnr_writeback 2\nnr_dirty_threshold 3\n"), std::nullopt);

    struct Case {
        DirtyPages pages;
        bool throttled;
    };
    const Case cases[] = {
        {{700, 50, 1000, 500}, false},                              // at the point
        {{700, 51, 1000, 500}, true},                               // just above it
        {{751, 0, 1000, 500}, true},        {{0, 0, 0, 0}, false},  // no threshold: not known
        {{600, 50, 1000, 500, 101}, true},   // under the point by less than the counts' slack
        {{600, 50, 1000, 500, 100}, false},  // by just the slack
        {{2000, 0, 0, 0, 100}, false},       // no threshold, whatever the slack
    };
    for (const Case& c : cases) EXPECT_EQ(c.pages.Throttled(), c.throttled) << c.pages.dirty;
}

TEST(ParseStatThreshold, TakesTheLargestOfTheZones) {
    const std::string zoneinfo =
        "Node 0, zone      DMA\n  per-node stats\n      nr_dirty 3\n  pages free     3840\n"
        "  pagesets\n    cpu: 0\n              count: 0\n  vm stats threshold: 8\n"
        "Node 0, zone   Normal\n  pagesets\n    cpu: 0\n  vm stats threshold: 48\n"
        "    cpu: 1\n  vm stats threshold: 48\n";
    EXPECT_EQ(ParseStatThreshold(zoneinfo), 48u);
    EXPECT_EQ(ParseStatThreshold("Node 0, zone DMA\n  pages free 3840\n"), 0u);
    EXPECT_EQ(ParseStatThreshold(""), 0u);
}

TEST(ParseJournalCommits, TakesTheTransactions) {
    EXPECT_EQ(ParseJournalCommits("1234 transactions (1200 requested), each up to 8192 blocks\naverage: \n"),
              1234u);
    EXPECT_EQ(ParseJournalCommits("0 transactions (0 requested), each up to 256 blocks\n"), 0u);
    EXPECT_EQ(ParseJournalCommits("transactions\n"), std::nullopt);
    EXPECT_EQ(ParseJournalCommits("12 blocks\n"), std::nullopt);
}

TEST(ParseNfsCalls, SumsTheOperationsOfTheMountAsked) {
    const std::string mountstats =
        "device sysfs mounted on /sys with fstype sysfs\n"
        "device srv:/export mounted on /mnt/other with fstype nfs4 statvers=1.1\n"
        "\tper-op statistics\n"
        "\t        WRITE: 100 100 0 1 2 3 400 500 0\n"
        "device srv:/home mounted on /mnt/my\\040home with fstype nfs4 statvers=1.1\n"
        "\topts:\trw,vers=4.2\n"
        "\tevents:\t1 2 3\n"
        "\tper-op statistics\n"
        "\t        NULL: 0 0 0 0 0 0 0 0 0\n"
        "\t        WRITE: 12 12 0 49152 1536 2 20 24 0\n"
        "\t       COMMIT: 3 3 0 300 200 1 9 10\n"
        "\t        OPEN: 1 1\n"
        "device tmpfs mounted on /tmp with fstype tmpfs\n";
    const std::optional<NfsCalls> home = ParseNfsCalls(mountstats, "/mnt/my home");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->calls, 15u);
    EXPECT_EQ(home->roundTripMs, 29u);
    EXPECT_EQ(home->executeMs, 34u);
    const std::optional<NfsCalls> other = ParseNfsCalls(mountstats, "/mnt/other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->calls, 100u);
    EXPECT_EQ(ParseNfsCalls(mountstats, "/tmp"), std::nullopt);  // not NFS
    EXPECT_EQ(ParseNfsCalls(mountstats, "/mnt"), std::nullopt);
}

}  // namespace
}  // namespace zarvel
