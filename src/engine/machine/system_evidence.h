#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/file_system.h"
#include "engine/machine/evidence_reading.h"

namespace zarvel {

// Where the kernel's files are: "/sys" and "/proc", or copies for the tests.
struct EvidenceRoots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path proc = "/proc";
};

// The system's evidence around the samples of one test folder, read without
// privileges just outside the timed interval: the folder's disks
// (class/block/NAME/stat, through partitions, LVM and encryption down to the
// disks), the pressure on I/O and memory (of the run's own cgroup, or
// /proc/pressure), the dirty pages of /proc/vmstat, the
// folder's jbd2 journal and an NFS mount's calls. Every file is opened once,
// at Open, and read with one pread.
//
// What it costs: a disk's stat and a pressure file take 1 to 4 µs a read
// here, vmstat 11 to 28 µs, mountstats 7 to 19 µs (3 to 5 times that while
// the machine is loaded), so that reading them all on both sides of every
// cycle would cost more than a cycle at size 0. So Before reads the cheap
// ones (the disks, the memory pressure) only when their last reading is
// older than an eighth of a long sample, and the costly ones (vmstat, the
// journal, mountstats, the I/O pressure) when older than ten long samples;
// After reads both again only after a sample that is long, or that may be a
// stall. Measured in bench/evidence_bench.cpp.
class SystemEvidence {
public:
    // A sample of at least this long is read after: the stall floor's default.
    static constexpr double kLongSample = 1e-3;

    SystemEvidence() = default;
    explicit SystemEvidence(EvidenceRoots roots) : roots_(std::move(roots)) {}
    ~SystemEvidence();
    SystemEvidence(const SystemEvidence&) = delete;
    SystemEvidence& operator=(const SystemEvidence&) = delete;

    // Opens the sources for a folder on `fileSystem`; without one, only the
    // pressure and the dirty pages. A source that cannot be opened is left
    // out. Whatever was open before is closed first.
    void Open(const FileSystem* fileSystem);
    void Close();
    bool IsOpen() const { return open_; }

    // The disks read, by their kernel names; the journal's info file and
    // whether mountstats is read, as opened.
    std::vector<std::string> Disks() const;
    const std::filesystem::path& JournalInfo() const { return journalPath_; }
    // Where the pressure is read: the run's own cgroup of the v2 hierarchy
    // when it is in one below the root, else /proc/pressure.
    const std::filesystem::path& PressureFolder() const { return pressureFolder_; }
    bool ReadsNfs() const { return nfsFd_ >= 0; }

    // The samples read after since Open.
    long long ReadsAfter() const { return readsAfter_; }

    void SetLongSample(double seconds) { longSample_ = seconds; }
    double LongSample() const { return longSample_; }

    // Just before a sample's first clock reading.
    void Before();
    // Just after its second: for a sample of `seconds` that is long, or at
    // least `stallFrom` (> 0) when the run has a reference, the change since
    // Before; nullptr for any other sample, or when not open. Valid until the
    // next call.
    const EvidenceDelta* After(double seconds, double stallFrom = 0);

    // Every source now, the costly ones too, for the tests and the benchmark.
    EvidenceReading ReadAll();

private:
    struct Disk {
        std::string name;
        int fd = -1;
    };
    void ReadCheap(EvidenceReading& reading);
    void ReadCostly(EvidenceReading& reading);
    // The whole file into text_; false when it cannot be read.
    bool ReadFile(int fd);

    EvidenceRoots roots_;
    bool open_ = false;
    std::vector<Disk> disks_;
    int ioFd_ = -1, memoryFd_ = -1, vmstatFd_ = -1, journalFd_ = -1, nfsFd_ = -1;
    std::filesystem::path journalPath_;
    std::filesystem::path pressureFolder_;
    std::string mountPoint_;
    std::string servedBy_;
    std::uint64_t pageBytes_ = 4096;
    std::uint64_t dirtySlack_ = 0;  // DirtyPages::slack, from zoneinfo
    double longSample_ = kLongSample;
    long long readsAfter_ = 0;
    EvidenceReading last_;
    EvidenceReading after_;
    EvidenceDelta delta_;
    std::string text_;
};

// A file system's type that a process or a server serves: fuse (any), nfs,
// cifs, smb3, 9p, virtiofs, ceph and the other network file systems.
bool IsServedType(std::string_view type);

// The disks under the block device at `node` (a folder of sysfs, or a link
// to one: class/block/NAME, dev/block/MAJ:MIN), as sysfs folders: a
// partition's disk, and the disks under a mapped device (LVM, an encrypted
// volume, RAID), each once, in the order of their names; the device itself
// for a disk with nothing under it. Empty when there is no such folder.
std::vector<std::filesystem::path> DisksUnder(const std::filesystem::path& node);

}  // namespace zarvel
