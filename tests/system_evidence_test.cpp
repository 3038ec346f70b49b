#include "engine/machine/system_evidence.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string DiskLine(int writes, int busyMs, int flushes) {
    return "1 0 8 1 " + std::to_string(writes) + " 0 " + std::to_string(writes * 8) + " 5 0 " +
           std::to_string(busyMs) + " " + std::to_string(busyMs) + " 0 0 0 0 " + std::to_string(flushes) +
           " 1\n";
}

std::string Pressure(long long some, long long full) {
    return "some avg10=0.00 avg60=0.00 avg300=0.00 total=" + std::to_string(some) +
           "\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=" + std::to_string(full) + "\n";
}

std::string VmStat(int dirty, int writeback) {
    return "nr_dirty " + std::to_string(dirty) + "\nnr_writeback " + std::to_string(writeback) +
           "\nnr_dirty_threshold 1000\nnr_dirty_background_threshold 500\n";
}

// A sysfs and a procfs of our own: the folder's file system on dm-0, an
// encrypted volume over a partition of sda and a volume group over sdb.
class SystemEvidenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path sys = root.path() / "sys";
        Write(sys / "devices/sda/stat", DiskLine(10, 100, 1));
        Write(sys / "devices/sda/sda1/partition", "1\n");
        Write(sys / "devices/sdb/stat", DiskLine(20, 200, 2));
        fs::create_directories(sys / "devices/dm-0/slaves");
        fs::create_directory_symlink("../../sda/sda1", sys / "devices/dm-0/slaves/sda1");
        fs::create_directory_symlink("../../sdb", sys / "devices/dm-0/slaves/sdb");
        fs::create_directories(sys / "class/block");
        fs::create_directory_symlink("../../devices/dm-0", sys / "class/block/dm-0");
        SetProc(0, 0, 0, 0, 7);
        fileSystem.type = "ext4";
        fileSystem.kind = FileSystemKind::Block;
        fileSystem.device = BlockDevice{"dm-0", "dm-0", "", 0, 0, std::nullopt};
    }
    void SetProc(long long io, long long memory, int dirty, int writeback, int commits) {
        const fs::path proc = root.path() / "proc";
        Write(proc / "pressure/io", Pressure(io, io / 2));
        Write(proc / "pressure/memory", Pressure(memory, memory / 2));
        Write(proc / "vmstat", VmStat(dirty, writeback));
        Write(proc / "fs/jbd2/dm-0-8/info",
              std::to_string(commits) + " transactions (1 requested), each up to 8192 blocks\n");
    }
    EvidenceRoots Roots() const { return {root.path() / "sys", root.path() / "proc"}; }

    TempDir root;
    FileSystem fileSystem;
};

TEST_F(SystemEvidenceTest, FindsTheDisksUnderTheFoldersDeviceAndItsJournal) {
    SystemEvidence evidence(Roots());
    evidence.Open(&fileSystem);
    EXPECT_EQ(evidence.Disks(), (std::vector<std::string>{"sda", "sdb"}));
    EXPECT_EQ(evidence.JournalInfo(), root.path() / "proc/fs/jbd2/dm-0-8/info");
    EXPECT_FALSE(evidence.ReadsNfs());
}

// The fixture's sysfs: RAID over two disks, LVM over a partition, a
// partition, and a disk on its own.
TEST(DisksUnder, GoesThroughPartitionsMappingsAndRaidToTheDisks) {
    const fs::path sys = fs::path(ZARVEL_TEST_FIXTURES) / "sys";
    struct Case {
        const char* device;
        std::vector<std::string> disks;
    };
    const Case cases[] = {
        {"9:0", {"sdb", "sdc"}},  // md0 over two disks
        {"253:1", {"nvme0n1"}},   // dm-1 over dm-0 over a partition
        {"8:1", {"sda"}},         // a partition
        {"254:0", {"vda"}},       // a disk
        {"7:0", {"loop0"}},       // a loop device
        {"1:99", {}},             // none
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const fs::path& disk : DisksUnder(sys / "dev/block" / c.device))
            names.push_back(disk.filename());
        EXPECT_EQ(names, c.disks) << c.device;
    }
}

TEST_F(SystemEvidenceTest, AfterALongSampleGivesWhatChangedSinceBefore) {
    SystemEvidence evidence(Roots());
    evidence.Open(&fileSystem);
    evidence.Before();
    Write(root.path() / "sys/devices/sda/stat", DiskLine(13, 124, 2));
    Write(root.path() / "sys/devices/sdb/stat", DiskLine(20, 200, 2));
    SetProc(5000, 18000, 800, 10, 9);

    const EvidenceDelta* delta = evidence.After(0.025);
    ASSERT_NE(delta, nullptr);
    ASSERT_EQ(delta->diskCount, 2u);
    EXPECT_EQ(delta->disks[0].name, "sda");
    EXPECT_EQ(delta->disks[0].writes, 3u);
    EXPECT_EQ(delta->disks[0].sectorsWritten, 24u);
    EXPECT_EQ(delta->disks[0].busyMs, 24u);
    EXPECT_EQ(delta->disks[0].flushes, 1u);
    EXPECT_TRUE(delta->disks[0].flushesKnown);
    EXPECT_EQ(delta->disks[1].name, "sdb");
    EXPECT_EQ(delta->disks[1].writes, 0u);
    EXPECT_EQ(delta->ioPressureSeconds, 0.005);
    EXPECT_EQ(delta->memoryPressureSeconds, 0.018);
    EXPECT_EQ(delta->memoryFullSeconds, 0.009);
    ASSERT_TRUE(delta->dirty);
    EXPECT_EQ(delta->dirty->dirty, 800u);  // the reading after, which had more
    EXPECT_TRUE(delta->dirty->Throttled());
    EXPECT_EQ(delta->dirty->slack, 0u);  // no zoneinfo here
    EXPECT_EQ(delta->journalCommits, 2u);
    EXPECT_FALSE(delta->nfs);
    EXPECT_EQ(delta->servedBy, "");
    EXPECT_GE(delta->seconds, 0.0);
}

// Only a long sample, or one that may be a stall, is read after; a closed
// evidence reads nothing.
TEST_F(SystemEvidenceTest, ReadsAfterOnlyTheSamplesThatMayBeStalls) {
    SystemEvidence evidence(Roots());
    EXPECT_EQ(evidence.After(1.0), nullptr);  // not open
    evidence.Open(&fileSystem);
    struct Case {
        double seconds, stallFrom;
        bool read;
    };
    const Case cases[] = {
        {SystemEvidence::kLongSample, 0, true},
        {SystemEvidence::kLongSample * 0.99, 0, false},
        {0.0002, 0.0002, true},    // at the stall's threshold
        {0.0002, 0.00021, false},  // under it
        {0.0002, 0, false},        // no median yet
    };
    for (const Case& c : cases) {
        evidence.Before();
        EXPECT_EQ(evidence.After(c.seconds, c.stallFrom) != nullptr, c.read)
            << c.seconds << " " << c.stallFrom;
    }
    evidence.Close();
    evidence.Before();
    EXPECT_EQ(evidence.After(1.0), nullptr);
}

// A file system served by a process or a server says so; an NFS mount's
// calls are read from mountstats.
TEST_F(SystemEvidenceTest, AServedFileSystemSaysByWhatAndNfsCountsItsCalls) {
    Write(root.path() / "proc/self/mountstats",
          "device srv:/x mounted on /mnt/x with fstype nfs4 statvers=1.1\n\tper-op statistics\n"
          "\t        WRITE: 2 2 0 1 1 0 3 4 0\n");
    FileSystem nfs;
    nfs.type = "nfs4";
    nfs.kind = FileSystemKind::Network;
    nfs.mountPoint = "/mnt/x";
    SystemEvidence evidence(Roots());
    evidence.Open(&nfs);
    EXPECT_TRUE(evidence.ReadsNfs());
    EXPECT_TRUE(evidence.Disks().empty());
    evidence.Before();
    Write(root.path() / "proc/self/mountstats",
          "device srv:/x mounted on /mnt/x with fstype nfs4 statvers=1.1\n\tper-op statistics\n"
          "\t        WRITE: 14 14 0 1 1 0 23 28 0\n");
    const EvidenceDelta* delta = evidence.After(0.03);
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->servedBy, "nfs4");
    ASSERT_TRUE(delta->nfs);
    EXPECT_EQ(delta->nfs->calls, 12u);
    EXPECT_EQ(delta->nfs->roundTripMs, 20u);
    EXPECT_EQ(delta->nfs->executeMs, 24u);

    struct Case {
        const char* type;
        bool served;
    };
    const Case cases[] = {{"fuse", true},   {"fuse.sshfs", true}, {"fuseblk", true},  {"nfs", true},
                          {"cifs", true},   {"9p", true},         {"virtiofs", true}, {"ext4", false},
                          {"tmpfs", false}, {"fusectl", false},   {"xfs", false}};
    for (const Case& c : cases) EXPECT_EQ(IsServedType(c.type), c.served) << c.type;
}

// A run in a cgroup of its own below the v2 hierarchy's root reads that
// group's pressure, which counts its own stalls in full.
TEST_F(SystemEvidenceTest, ARunInACgroupOfItsOwnReadsThatGroupsPressure) {
    const fs::path group = root.path() / "cgroup2" / "user.slice" / "run";
    Write(root.path() / "proc/self/cgroup", "4:memory:/x\n0::/user.slice/run\n");
    Write(root.path() / "proc/self/mountinfo",
          "25 1 254:0 / / rw - ext4 /dev/vda rw\n"
          "36 25 0:30 / " +
              (root.path() / "cgroup2").string() + " rw,relatime shared:9 - cgroup2 cgroup2 rw\n");
    Write(group / "io.pressure", Pressure(0, 0));
    Write(group / "memory.pressure", Pressure(0, 0));
    SystemEvidence evidence(Roots());
    evidence.Open(&fileSystem);
    EXPECT_EQ(evidence.PressureFolder(), group);
    evidence.Before();
    Write(group / "memory.pressure", Pressure(24000, 12000));
    SetProc(1000, 1000, 0, 0, 7);  // the system's, not read
    const EvidenceDelta* delta = evidence.After(0.025);
    ASSERT_NE(delta, nullptr);
    EXPECT_EQ(delta->memoryPressureSeconds, 0.024);
    EXPECT_EQ(delta->ioPressureSeconds, 0.0);

    // In the root group, or without the group's files: the system's.
    Write(root.path() / "proc/self/cgroup", "0::/\n");
    evidence.Open(&fileSystem);
    EXPECT_EQ(evidence.PressureFolder(), root.path() / "proc/pressure");
    Write(root.path() / "proc/self/cgroup", "0::/gone\n");
    evidence.Open(&fileSystem);
    EXPECT_EQ(evidence.PressureFolder(), root.path() / "proc/pressure");
}

// This machine's own files, whatever they hold: every source it has is read.
TEST(SystemEvidence, ReadsThisMachinesOwnFiles) {
    const FileSystemLookup lookup = FindFileSystem(fs::temp_directory_path());
    SystemEvidence evidence;
    evidence.Open(lookup.fileSystem ? &*lookup.fileSystem : nullptr);
    const EvidenceReading reading = evidence.ReadAll();
    if (fs::exists("/proc/pressure/io")) {
        EXPECT_TRUE(reading.ioSomeUs);
    }
    if (fs::exists("/proc/pressure/memory")) {
        EXPECT_TRUE(reading.memorySomeUs);
    }
    EXPECT_TRUE(reading.dirty);
    // Each CPU may hold some of each count: the slack is 2 x CPUs x the largest threshold.
    if (reading.dirty && fs::exists("/proc/zoneinfo")) {
        EXPECT_GT(reading.dirty->slack, 0u);
        EXPECT_EQ(reading.dirty->slack % 2, 0u);
    }
    for (std::size_t i = 0; i < evidence.Disks().size(); ++i) EXPECT_TRUE(reading.diskKnown[i]);
}

}  // namespace
}  // namespace zarvel
