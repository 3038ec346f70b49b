#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvel {

// What a sample was timed on: the file system that holds the test folder, how
// it is mounted and the disk behind it. A sample on tmpfs times memory, on NFS
// the network, on ext4 mounted "sync" the disk at every write; the folder's
// name alone says none of that. Found from /proc/self/mountinfo and
// /sys/dev/block/MAJ:MIN, with no Qt, as the rest of the core.

// One line of /proc/self/mountinfo, its escapes undone:
// "36 25 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
struct MountEntry {
    int id = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;  // the folder of the file system seen at the mount point: "/", but for a bind
    std::filesystem::path mountPoint;  // "/", "/dev/shm", "/home/me/my disk"
    std::string mountOptions;          // this mount's: "rw,noatime"
    std::string type;                  // "ext4", "tmpfs", "nfs4", "fuse.sshfs"
    std::string source;                // "/dev/vda", "server:/export", "tmpfs"
    std::string superOptions;          // the file system's: "rw,sync,data=journal"

    bool operator==(const MountEntry&) const = default;
};

// The lines of `text` that have every field; the others are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// A field of mountinfo with its octal escapes undone: "my\040disk" is "my disk",
// "a\134b" is "a\b". A backslash that starts no escape of a byte in three octal
// digits (\000 to \377) stays.
std::string UnescapeMountField(std::string_view field);

// The mount that `realPath` (absolute, without links, "." or "..") lies on, as
// the kernel finds it: from the root mount down through the mounts on each of
// the path's folders, the top one where several are stacked on one folder, so
// that a bind mount, a mount over a folder and a mount hidden by a later one are
// told apart. `major:minor` is the folder's st_dev; when the mounts' parents
// cannot be followed from a root mount, of the mounts whose mount point holds
// the path, those of that device when there are any, the one with the longest
// mount point, the last of equals. nullptr when no mount holds the path.
const MountEntry* FindMount(const std::vector<MountEntry>& mounts, const std::filesystem::path& realPath,
                            unsigned major, unsigned minor);

// The disk behind a file system that lies on a block device.
struct BlockDevice {
    std::string name;             // the kernel's name of what is mounted: "vda", "sda1", "nvme0n1p2", "dm-0"
    std::string disk;             // the whole disk under it: "sda" for "sda1"; the same as name for a disk
    std::string model;            // the disk's own words, blanks trimmed; empty when it says none
    std::uint64_t bytes = 0;      // the size of what is mounted
    std::uint64_t diskBytes = 0;  // the size of the whole disk
    std::optional<bool> rotational;  // the disk spins; empty when the system does not say

    bool operator==(const BlockDevice&) const = default;
};

// The block device `major:minor` as the sysfs mounted at `sysRoot` shows it
// ("/sys", or a copy for the tests), from dev/block/MAJ:MIN: a partition leads
// to its disk, a mapped device (LVM, an encrypted volume) with one device under
// it to that one, and so on down. Empty when sysfs has no such block device.
std::optional<BlockDevice> ReadBlockDevice(const std::filesystem::path& sysRoot, unsigned major,
                                           unsigned minor);

// The same for a device known by a /dev name, through class/block/NAME: for a
// file system whose st_dev is not its device's (btrfs).
std::optional<BlockDevice> ReadBlockDevice(const std::filesystem::path& sysRoot, const std::string& name);

enum class FileSystemKind {
    Block,    // on a block device: ext4, xfs, btrfs, vfat, …
    Memory,   // tmpfs, ramfs: the samples time memory
    Network,  // nfs, cifs, sshfs, …: the samples time the network and a server
    Overlay,  // a container's layers, written to the upper one
    Other,    // proc, fuse without a known network, a block file system whose device sysfs does not show
};

struct FileSystem {
    FileSystemKind kind = FileSystemKind::Other;
    // As the mount's entry in mountinfo has them.
    std::string type;
    std::filesystem::path mountPoint;
    std::string source;
    std::string root;
    unsigned major = 0;
    unsigned minor = 0;
    // The mount's options that change the time a write takes, in the order
    // of the mount's and then the file system's options: "sync", "dirsync",
    // "lazytime", "noatime", "relatime" or else "strictatime", "discard",
    // "nobarrier", "journal_async_commit", "flushoncommit", "wsync", and those that
    // start "data=", "commit=", "barrier=", "compress=", "compress-force=".
    std::vector<std::string> timingOptions;
    std::string upperDirectory;         // an overlay's upper layer, where writes go; else empty
    std::optional<BlockDevice> device;  // for kind Block

    // For a short context line: "ext4 on vda (256 GiB, SSD)", "ext4 on sda
    // (932 GiB, HDD), mounted sync", "tmpfs", "network (nfs4, server:/export)",
    // "overlay". `decimalPoint` takes the place of the size's point.
    std::string ShortText(std::string_view decimalPoint = ".") const;

    // For the header of a log or a summary, on one line: "ext4 on / from
    // /dev/vda; options: relatime, discard; device: vda, model "QEMU HARDDISK",
    // 256 GiB (274877906944 bytes), not rotational". With a point unless
    // `decimalPoint` is given: the log and the JSON keep the point, the
    // terminal's summary writes its own sign.
    // In both texts a control character of a name, a line end above all, is
    // written as mountinfo writes it: "\012".
    std::string FullText(std::string_view decimalPoint = ".") const;
};

// The file system of `mount`, its device looked up under `sysRoot`.
FileSystem DescribeMount(const MountEntry& mount, const std::filesystem::path& sysRoot);

// A folder's file system, or why it could not be found.
struct FileSystemLookup {
    std::optional<FileSystem> fileSystem;
    // When there is none: "Could not find the file system of /x: No such
    // file or directory (error 2)."
    std::string error;

    // The file system's FullText, or the error.
    std::string FullText(std::string_view decimalPoint = ".") const {
        return fileSystem ? fileSystem->FullText(decimalPoint) : error;
    }
};

// The file system that `realPath` (as for FindMount) of device `major:minor`
// lies on, from the given mountinfo text and sysfs root; empty when no mount
// holds the path.
std::optional<FileSystem> FileSystemAt(const std::filesystem::path& realPath, unsigned major, unsigned minor,
                                       std::string_view mountInfo, const std::filesystem::path& sysRoot);

// The file system of `folder` on this system, from /proc/self/mountinfo and /sys.
[[nodiscard]] FileSystemLookup FindFileSystem(const std::filesystem::path& folder);

}  // namespace zarvel
