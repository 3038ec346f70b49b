#include "engine/files/file_system.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

// A copy of the parts of sysfs that we read, for a virtio disk, a SATA disk
// with a partition, an NVMe disk with LVM over LUKS on a partition, a RAID 1
// over two disks, a loop device and an SD card that says nothing about spinning.
const fs::path kSysRoot = fs::path(ZARVEL_TEST_FIXTURES) / "sys";

TEST(UnescapeMountField, UndoesOctalEscapesOfBytesOnly) {
    struct Case {
        std::string_view field;
        std::string_view text;
    };
    const Case cases[] = {
        {"", ""},
        {"/plain/path", "/plain/path"},
        {"my\\040disk", "my disk"},
        {"tab\\011here", "tab\there"},
        {"new\\012line", "new\nline"},
        {"back\\134slash", "back\\slash"},
        {"\\134040", "\\040"},  // an escaped backslash before digits is undone once
        {"\\040\\040", "  "},
        {"\\303\\244", "\xc3\xa4"},
        {"end\\04", "end\\04"},  // too short
        {"\\0", "\\0"},
        {"\\", "\\"},
        {"a\\b", "a\\b"},
        {"\\400", "\\400"},  // more than a byte
        {"\\080", "\\080"},  // 8 is not octal
        {"\\0a0", "\\0a0"},
    };
    for (const Case& c : cases) EXPECT_EQ(UnescapeMountField(c.field), c.text) << c.field;
}

TEST(ParseMountInfo, ReadsEachFieldAndSkipsBrokenLines) {
    struct Case {
        std::string_view line;
        std::optional<MountEntry> entry;
    };
    const Case cases[] = {
        // The kernel's own example, with one optional field.
        {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue",
         MountEntry{36, 35, 98, 0, "/mnt1", "/mnt2", "rw,noatime", "ext3", "/dev/root",
                    "rw,errors=continue"}},
        {"27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard",
         MountEntry{27, 1, 254, 0, "/", "/", "rw,relatime", "ext4", "/dev/vda", "rw,discard"}},
        {"40 27 0:33 / /run/user/1000 rw,nosuid shared:5 master:1 propagate_from:2 - tmpfs tmpfs rw,mode=700",
         MountEntry{40, 27, 0, 33, "/", "/run/user/1000", "rw,nosuid", "tmpfs", "tmpfs", "rw,mode=700"}},
        {"91 27 8:17 /my\\040files /media/me/USB\\040STICK rw - vfat /dev/sdb1 rw,fmask=0022",
         MountEntry{91, 27, 8, 17, "/my files", "/media/me/USB STICK", "rw", "vfat", "/dev/sdb1",
                    "rw,fmask=0022"}},
        {"1000000 999999 259:65536 / /big rw - xfs /dev/nvme9n1 rw",
         MountEntry{1000000, 999999, 259, 65536, "/", "/big", "rw", "xfs", "/dev/nvme9n1", "rw"}},
        {"", std::nullopt},
        {"27 1 254:0 / / rw,relatime ext4 /dev/vda rw", std::nullopt},  // no "-"
        {"27 1 254:0 / / - ext4 /dev/vda rw", std::nullopt},            // no mount options
        {"27 1 254:0 / / rw - ext4 /dev/vda", std::nullopt},            // no super options
        {"27 1 254:0 / / rw - ext4 /dev/vda rw extra", std::nullopt},   // a field too many
        {"27 1 254-0 / / rw - ext4 /dev/vda rw", std::nullopt},         // no MAJ:MIN
        {"27 1 254: / / rw - ext4 /dev/vda rw", std::nullopt},          // no minor
        {"x 1 254:0 / / rw - ext4 /dev/vda rw", std::nullopt},          // no id
        {"27 1 254:0x / / rw - ext4 /dev/vda rw", std::nullopt},        // trailing junk
        {"27 1 -254:0 / / rw - ext4 /dev/vda rw", std::nullopt},        // a sign
        {"27  1 254:0 / / rw - ext4 /dev/vda rw", std::nullopt},        // an empty field
    };
    for (const Case& c : cases) {
        const std::vector<MountEntry> mounts = ParseMountInfo(c.line);
        if (c.entry) {
            ASSERT_EQ(mounts.size(), 1u) << c.line;
            EXPECT_EQ(mounts.front(), *c.entry) << c.line;
        } else {
            EXPECT_TRUE(mounts.empty()) << c.line;
        }
    }
}

TEST(ParseMountInfo, KeepsTheOrderOfTheLines) {
    const std::vector<MountEntry> mounts = ParseMountInfo(
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "broken line\n"
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "\n"
        "30 25 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=24683492k\n");
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].id, 21);
    EXPECT_EQ(mounts[1].id, 27);
    EXPECT_EQ(mounts[2].id, 30);
}

// A tree of mounts as the kernel lists them: the root, tmpfs stacked twice on
// /dev/shm, a bind mount, a mount whose name starts as the bind's, two mounts
// hidden by a later mount over the folder they are in, a name with a blank, and a
// btrfs subvolume.
constexpr std::string_view kMountTree =
    "1 0 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "2 1 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
    "3 2 0:27 / /dev/shm rw - tmpfs tmpfs rw\n"
    "4 1 254:0 /srv/data /mnt/bind rw - ext4 /dev/vda rw\n"
    "5 1 0:40 / /mnt/b rw - tmpfs tmpfs rw\n"
    "6 1 0:41 / /hidden/a rw - tmpfs tmpfs rw\n"
    "7 6 0:42 / /hidden/a/b rw - tmpfs tmpfs rw\n"
    "8 1 0:43 / /hidden rw - tmpfs tmpfs rw\n"
    "9 1 8:17 / /media/me/my\\040disk rw - vfat /dev/sdb1 rw\n"
    "10 1 0:45 /@home /home rw - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n"
    "11 10 254:0 / /home/me/shared rw - ext4 /dev/vda rw\n";

// Mounts whose parents are not listed and none on "/": a chroot's view, or a text cut short.
constexpr std::string_view kNoRoot =
    "20 19 8:1 / /data rw - ext4 /dev/sda1 rw\n"
    "21 20 8:1 /sub /data/bind rw - ext4 /dev/sda1 rw\n"
    "22 20 0:50 / /data/tmp rw - tmpfs tmpfs rw\n"
    "23 20 0:51 / /data/tmp rw - tmpfs tmpfs rw\n";

TEST(FindMount, FollowsTheMountsAsThePathIsWalked) {
    struct Case {
        std::string_view mountInfo;
        std::string_view path;
        unsigned major;
        unsigned minor;
        int id;  // 0: none
    };
    const Case cases[] = {
        {kMountTree, "/", 254, 0, 1},
        {kMountTree, "/usr/lib", 254, 0, 1},
        {kMountTree, "/dev", 254, 0, 1},
        {kMountTree, "/dev/shm", 0, 27, 3},  // the top of the stack
        {kMountTree, "/dev/shm/x/y", 0, 27, 3},
        {kMountTree, "/dev/shmem", 254, 0, 1},  // a name that starts as a mount point's
        {kMountTree, "/mnt/bind", 254, 0, 4},   // a bind of the root's own file system
        {kMountTree, "/mnt/bind/x", 254, 0, 4},
        {kMountTree, "/mnt/b/x", 0, 40, 5},
        {kMountTree, "/mnt/bin", 254, 0, 1},
        {kMountTree, "/hidden/a/b", 0, 43, 8},  // the longest mount point, 7, lies under 8
        {kMountTree, "/hidden/a", 0, 43, 8},
        {kMountTree, "/media/me/my disk/DCIM", 8, 17, 9},
        {kMountTree, "/media/me/my", 254, 0, 1},
        {kMountTree, "/home/me", 0, 51, 10},  // a subvolume's st_dev is none of mountinfo's
        {kMountTree, "/home/me/shared/x", 254, 0, 11},
        // The parents cannot be followed: the same device's longest mount point, else the longest.
        {kNoRoot, "/data/bind/x", 8, 1, 21},
        {kNoRoot, "/data/x", 8, 1, 20},
        {kNoRoot, "/data/tmp/x", 0, 51, 23},
        {kNoRoot, "/data/tmp/x", 0, 50, 22},  // stacked, but st_dev says the lower one
        {kNoRoot, "/data/tmp/x", 8, 1, 20},   // only /data is of that device
        {kNoRoot, "/data/tmp/x", 9, 9, 23},   // no mount of that device: the last longest
        {kNoRoot, "/elsewhere", 8, 1, 0},
        {"", "/", 254, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<MountEntry> mounts = ParseMountInfo(c.mountInfo);
        const MountEntry* mount = FindMount(mounts, c.path, c.major, c.minor);
        EXPECT_EQ(mount ? mount->id : 0, c.id) << c.path << " on " << c.major << ":" << c.minor;
    }
}

TEST(FindMount, TakesAMountThatIsItsOwnParentForTheRoot) {
    // 3 and 4 are each other's parents: not in the tree, however they are named.
    const std::vector<MountEntry> mounts = ParseMountInfo(
        "1 1 254:0 / / rw - ext4 /dev/vda rw\n"
        "2 1 0:30 / /a rw - tmpfs tmpfs rw\n"
        "3 4 0:31 / /b rw - tmpfs tmpfs rw\n"
        "4 3 0:32 / /b rw - tmpfs tmpfs rw\n");
    struct Case {
        std::string_view path;
        int id;
    };
    const Case cases[] = {{"/", 1}, {"/a/x", 2}, {"/b/x", 1}};
    for (const Case& c : cases) {
        const MountEntry* mount = FindMount(mounts, c.path, 0, 31);
        ASSERT_NE(mount, nullptr) << c.path;
        EXPECT_EQ(mount->id, c.id) << c.path;
    }
}

TEST(ReadBlockDevice, FollowsPartitionsAndMappedDevicesToTheDisk) {
    struct Case {
        unsigned major;
        unsigned minor;
        std::optional<BlockDevice> device;
    };
    constexpr std::uint64_t kSataDisk = 1953525168ull * 512;
    const std::string samsung = "Samsung SSD 970 EVO Plus 1TB";
    const Case cases[] = {
        {254, 0, BlockDevice{"vda", "vda", "", 536870912ull * 512, 536870912ull * 512, true}},
        {8, 0, BlockDevice{"sda", "sda", "ST1000DM003-1ER162", kSataDisk, kSataDisk, true}},
        {8, 1, BlockDevice{"sda1", "sda", "ST1000DM003-1ER162", 209715200ull * 512, kSataDisk, true}},
        {259, 0, BlockDevice{"nvme0n1", "nvme0n1", samsung, kSataDisk, kSataDisk, false}},
        {259, 2, BlockDevice{"nvme0n1p2", "nvme0n1", samsung, 419430400ull * 512, kSataDisk, false}},
        // LVM over LUKS over a partition.
        {253, 1, BlockDevice{"dm-1", "nvme0n1", samsung, 1048576000ull * 512, kSataDisk, false}},
        {253, 0, BlockDevice{"dm-0", "nvme0n1", samsung, 1532837888ull * 512, kSataDisk, false}},
        // Two disks under it: the RAID is as far as one disk goes.
        {9, 0, BlockDevice{"md0", "md0", "", 7813771264ull * 512, 7813771264ull * 512, true}},
        {7, 0, BlockDevice{"loop0", "loop0", "", 2097152ull * 512, 2097152ull * 512, true}},
        // No model and no word on spinning.
        {179, 1, BlockDevice{"mmcblk0p1", "mmcblk0", "", 62325760ull * 512, 62333952ull * 512, std::nullopt}},
        {8, 99, std::nullopt},
        {0, 27, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadBlockDevice(kSysRoot, c.major, c.minor), c.device) << c.major << ":" << c.minor;
    }
}

TEST(ReadBlockDevice, FindsADeviceByItsName) {
    std::optional<BlockDevice> device = ReadBlockDevice(kSysRoot, "nvme0n1p2");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "nvme0n1p2");
    EXPECT_EQ(device->disk, "nvme0n1");
    for (std::string name : {"", ".", "..", "../class/block/sda1", "sdz"}) {
        EXPECT_FALSE(ReadBlockDevice(kSysRoot, name)) << name;
    }
}

TEST(ReadBlockDevice, WantsADeviceFolder) {
    TempDir sys;
    fs::create_directories(sys / "dev/block");
    WriteFile(sys / "dev/block/8:0", "not a folder\n");
    fs::create_symlink("../../nowhere", sys / "dev/block/8:1");
    fs::create_symlink("8:2", sys / "dev/block/8:2");  // a loop of links
    EXPECT_FALSE(ReadBlockDevice(sys.path(), 8, 0));
    EXPECT_FALSE(ReadBlockDevice(sys.path(), 8, 1));
    EXPECT_FALSE(ReadBlockDevice(sys.path(), 8, 2));
    EXPECT_FALSE(ReadBlockDevice("/nonexistent/sys", 8, 0));
}

TEST(ReadBlockDevice, TakesWhatANumberCannotBeAsUnknown) {
    TempDir sys;
    fs::create_directories(sys / "devices/sdx/queue");
    fs::create_directories(sys / "dev/block");
    fs::create_symlink("../../devices/sdx", sys / "dev/block/8:0");
    WriteFile(sys / "devices/sdx/size", "lots\n");
    WriteFile(sys / "devices/sdx/queue/rotational", "2\n");
    std::optional<BlockDevice> device = ReadBlockDevice(sys.path(), 8, 0);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->bytes, 0u);
    EXPECT_FALSE(device->rotational);
}

TEST(FileSystemAt, NamesTheFileSystemItsOptionsAndTheDisk) {
    struct Case {
        std::string_view line;
        std::string_view path;
        unsigned major;
        unsigned minor;
        FileSystemKind kind;
        std::string_view shortText;
        std::string_view fullText;
    };
    const Case cases[] = {
        {"27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard,no_prefetch_block_bitmaps,resv_strict",
         "/home/me", 254, 0, FileSystemKind::Block, "ext4 on vda (256 GiB, HDD)",
         "ext4 on / from /dev/vda; options: relatime, discard; device: vda, 256 GiB (274877906944 bytes), "
         "rotational"},
        {"30 1 8:1 / /srv rw,noatime - ext4 /dev/sda1 rw,sync,data=journal", "/srv/x", 8, 1,
         FileSystemKind::Block, "ext4 on sda1 (100 GiB, HDD), mounted sync",
         "ext4 on /srv from /dev/sda1; options: noatime, sync, data=journal; device: sda1, 100 GiB "
         "(107374182400 "
         "bytes), on disk sda, model \"ST1000DM003-1ER162\", 932 GiB (1000204886016 bytes), rotational"},
        {"31 1 8:0 / /scratch rw,noatime - ext4 /dev/sda rw,dirsync,lazytime,nobarrier,commit=60", "/scratch",
         8, 0, FileSystemKind::Block, "ext4 on sda (932 GiB, HDD), mounted dirsync",
         "ext4 on /scratch from /dev/sda; options: noatime, dirsync, lazytime, nobarrier, commit=60; device: "
         "sda, "
         "model \"ST1000DM003-1ER162\", 932 GiB (1000204886016 bytes), rotational"},
        {"40 1 253:1 / /home rw,relatime - xfs /dev/mapper/vg-home rw,attr2,inode64,wsync", "/home", 253, 1,
         FileSystemKind::Block, "xfs on dm-1 (500 GiB, SSD)",
         "xfs on /home from /dev/mapper/vg-home; options: relatime, wsync; device: dm-1, 500 GiB "
         "(536870912000 "
         "bytes), on disk nvme0n1, model \"Samsung SSD 970 EVO Plus 1TB\", 932 GiB (1000204886016 bytes), "
         "not "
         "rotational"},
        {"41 1 9:0 / /data rw,relatime - ext4 /dev/md0 rw,data=ordered", "/data", 9, 0, FileSystemKind::Block,
         "ext4 on md0 (3.64 TiB, HDD)",
         "ext4 on /data from /dev/md0; options: relatime, data=ordered; device: md0, 3.64 TiB (4000650887168 "
         "bytes), rotational"},
        {"42 1 7:0 / /mnt/image rw,relatime - ext4 /dev/loop0 rw", "/mnt/image", 7, 0, FileSystemKind::Block,
         "ext4 on loop0 (1 GiB, HDD)",
         "ext4 on /mnt/image from /dev/loop0; options: relatime; device: loop0, 1 GiB (1073741824 bytes), "
         "rotational"},
        {"43 1 179:1 / /media/me/SD\\040CARD rw,nosuid,nodev,relatime - vfat /dev/mmcblk0p1 rw,fmask=0022",
         "/media/me/SD CARD/DCIM", 179, 1, FileSystemKind::Block, "vfat on mmcblk0p1 (29.7 GiB)",
         "vfat on /media/me/SD CARD from /dev/mmcblk0p1; options: relatime; device: mmcblk0p1, 29.7 GiB "
         "(31910789120 bytes), on disk mmcblk0, 29.7 GiB (31914983424 bytes)"},
        // btrfs: st_dev is the subvolume's; the source names the partition.
        {"44 1 0:45 /@home /home rw,noatime - btrfs /dev/nvme0n1p2 rw,ssd,space_cache=v2,subvol=/@home,"
         "compress=zstd:3",
         "/home/me", 0, 51, FileSystemKind::Block, "btrfs on nvme0n1p2 (200 GiB, SSD)",
         "btrfs on /home from /dev/nvme0n1p2[/@home]; options: noatime, compress=zstd:3; device: nvme0n1p2, "
         "200 "
         "GiB (214748364800 bytes), on disk nvme0n1, model \"Samsung SSD 970 EVO Plus 1TB\", 932 GiB "
         "(1000204886016 bytes), not rotational"},
        // A bind mount of the root's file system.
        {"80 1 254:0 /srv/data /mnt/bind rw,relatime - ext4 /dev/vda rw", "/mnt/bind/x", 254, 0,
         FileSystemKind::Block, "ext4 on vda (256 GiB, HDD)",
         "ext4 on /mnt/bind from /dev/vda[/srv/data]; options: relatime; device: vda, 256 GiB (274877906944 "
         "bytes), rotational"},
        {"25 23 0:23 / /dev/shm rw,nosuid,nodev - tmpfs tmpfs rw,size=24683492k", "/dev/shm", 0, 23,
         FileSystemKind::Memory, "tmpfs", "tmpfs on /dev/shm from tmpfs (memory); options: strictatime"},
        {"26 1 0:24 / /ram rw,relatime - ramfs ramfs rw", "/ram", 0, 24, FileSystemKind::Memory, "ramfs",
         "ramfs on /ram from ramfs (memory); options: relatime"},
        {"50 1 0:60 / /mnt/nfs rw,relatime - nfs4 server:/export "
         "rw,sync,vers=4.2,wsize=1048576,hard,proto=tcp",
         "/mnt/nfs/a", 0, 60, FileSystemKind::Network, "network (nfs4, server:/export), mounted sync",
         "nfs4 on /mnt/nfs from server:/export (network); options: relatime, sync"},
        {"51 1 0:61 / /mnt/share rw,relatime - cifs //nas/share rw,vers=3.1.1,cache=strict", "/mnt/share", 0,
         61, FileSystemKind::Network, "network (cifs, //nas/share)",
         "cifs on /mnt/share from //nas/share (network); options: relatime"},
        {"52 1 0:62 / /home/me/remote rw,nosuid,nodev,relatime - fuse.sshfs me@host:/srv rw,user_id=1000",
         "/home/me/remote", 0, 62, FileSystemKind::Network, "network (fuse.sshfs, me@host:/srv)",
         "fuse.sshfs on /home/me/remote from me@host:/srv (network); options: relatime"},
        {"60 59 0:70 / / rw,relatime - overlay overlay "
         "rw,lowerdir=/var/lib/docker/overlay2/l/A:/var/lib/docker/"
         "overlay2/l/B,upperdir=/var/lib/docker/overlay2/123/diff,workdir=/var/lib/docker/overlay2/123/work",
         "/var/tmp", 0, 70, FileSystemKind::Overlay, "overlay",
         "overlay on / from overlay (layers), upper layer /var/lib/docker/overlay2/123/diff; options: "
         "relatime"},
        // A block file system whose device sysfs does not show.
        {"70 1 8:99 / /mnt/gone rw,relatime - ext4 /dev/sdz1 rw", "/mnt/gone", 8, 99, FileSystemKind::Other,
         "ext4", "ext4 on /mnt/gone from /dev/sdz1; options: relatime"},
        {"21 1 0:20 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw", "/proc/self", 0, 20,
         FileSystemKind::Other, "proc", "proc on /proc from proc; options: relatime"},
    };
    for (const Case& c : cases) {
        std::optional<FileSystem> found = FileSystemAt(c.path, c.major, c.minor, c.line, kSysRoot);
        ASSERT_TRUE(found) << c.line;
        EXPECT_EQ(found->kind, c.kind) << c.line;
        EXPECT_EQ(found->device.has_value(), c.kind == FileSystemKind::Block) << c.line;
        EXPECT_EQ(found->ShortText(), c.shortText) << c.line;
        EXPECT_EQ(found->FullText(), c.fullText) << c.line;
    }
}

TEST(FileSystemAt, KeepsTheMountsFields) {
    std::optional<FileSystem> found =
        FileSystemAt("/mnt/bind/x", 254, 0,
                     "80 1 254:0 /srv/my\\040data /mnt/bind rw,relatime - ext4 /dev/vda rw\n", kSysRoot);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->type, "ext4");
    EXPECT_EQ(found->mountPoint, "/mnt/bind");
    EXPECT_EQ(found->source, "/dev/vda");
    EXPECT_EQ(found->root, "/srv/my data");
    EXPECT_EQ(found->major, 254u);
    EXPECT_EQ(found->minor, 0u);
    EXPECT_EQ(found->timingOptions, std::vector<std::string>{"relatime"});
    EXPECT_TRUE(found->upperDirectory.empty());
    EXPECT_FALSE(FileSystemAt("/elsewhere", 254, 0, "80 1 254:0 / /mnt rw - ext4 /dev/vda rw\n", kSysRoot));
}

TEST(FileSystemAt, KeepsEachTextOnOneLine) {
    std::optional<FileSystem> found =
        FileSystemAt("/mnt/two\nlines/x", 0, 60,
                     "50 1 0:60 / /mnt/two\\012lines rw,relatime - nfs4 server:/a\\011b\\177 rw\n", kSysRoot);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->mountPoint, "/mnt/two\nlines");
    EXPECT_EQ(found->source, "server:/a\tb\x7f");
    EXPECT_EQ(found->ShortText(), "network (nfs4, server:/a\\011b\\177)");
    EXPECT_EQ(found->FullText(),
              "nfs4 on /mnt/two\\012lines from server:/a\\011b\\177 (network); options: relatime");
}

TEST(FileSystemAt, NamesEachTimingOptionOnce) {
    struct Case {
        std::string_view mountOptions;
        std::string_view superOptions;
        std::vector<std::string> timingOptions;
    };
    const Case cases[] = {
        {"rw", "rw", {"strictatime"}},
        {"rw,strictatime", "rw", {"strictatime"}},
        {"ro,noatime", "ro", {"noatime"}},
        {"rw,relatime,nodiratime,nosuid", "rw,errors=remount-ro", {"relatime"}},
        {"rw,sync,noatime", "rw,sync,dirsync", {"sync", "noatime", "dirsync"}},
        {"rw,relatime",
         "rw,lazytime,discard,journal_async_commit,barrier=0,data=writeback",
         {"relatime", "lazytime", "discard", "journal_async_commit", "barrier=0", "data=writeback"}},
        {"rw,relatime",
         "rw,compress-force=zstd,flushoncommit,commit=120",
         {"relatime", "compress-force=zstd", "flushoncommit", "commit=120"}},
        // Names that only start like one.
        {"rw,relatime", "rw,synced,data,discarded,datasum", {"relatime"}},
    };
    for (const Case& c : cases) {
        const std::string line = "1 0 254:0 / / " + std::string(c.mountOptions) + " - ext4 /dev/vda " +
                                 std::string(c.superOptions) + "\n";
        std::optional<FileSystem> found = FileSystemAt("/", 254, 0, line, kSysRoot);
        ASSERT_TRUE(found) << line;
        EXPECT_EQ(found->timingOptions, c.timingOptions) << line;
    }
}

TEST(FileSystemAt, PutsTheLocalesPointInTheShortText) {
    std::optional<FileSystem> found =
        FileSystemAt("/sd", 179, 1, "43 1 179:1 / /sd rw,relatime - vfat /dev/mmcblk0p1 rw\n", kSysRoot);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->ShortText(","), "vfat on mmcblk0p1 (29,7 GiB)");
    // The full text is read by programs too.
    EXPECT_NE(found->FullText().find("29.7 GiB"), std::string::npos);
    EXPECT_EQ(found->FullText().find("29,7"), std::string::npos);
    // The terminal's summary writes it in its own sign, as the rest of its lines.
    EXPECT_NE(found->FullText(",").find("29,7 GiB"), std::string::npos);
}

TEST(FindFileSystem, FindsTheMountOfARealFolder) {
    TempDir dir;
    fs::create_directories(dir / "a/b");
    fs::create_symlink("a/b", dir / "link");
    struct stat status;
    ASSERT_EQ(::stat(dir.path().c_str(), &status), 0);
    for (const fs::path& folder : {dir.path(), dir / "a/b", dir / "link", dir / "a/../a/b/"}) {
        FileSystemLookup lookup = FindFileSystem(folder);
        ASSERT_TRUE(lookup.fileSystem) << folder << ": " << lookup.error;
        EXPECT_TRUE(lookup.error.empty());
        const fs::path real = fs::canonical(folder);
        const fs::path mountPoint = lookup.fileSystem->mountPoint;
        EXPECT_EQ(real.string().rfind(mountPoint.string(), 0), 0u) << real << " on " << mountPoint;
        EXPECT_FALSE(lookup.fileSystem->type.empty());
        EXPECT_FALSE(lookup.fileSystem->ShortText().empty());
    }
}

TEST(FindFileSystem, SaysWhyItFoundNone) {
    TempDir dir;
    const fs::path missing = dir / "missing";
    FileSystemLookup lookup = FindFileSystem(missing);
    EXPECT_FALSE(lookup.fileSystem);
    EXPECT_EQ(lookup.error, "Could not find the file system of " + missing.string() + ": " +
                                std::strerror(ENOENT) + " (error " + std::to_string(ENOENT) + ").");
}

}  // namespace
}  // namespace zarvel
