#include "engine/machine/system_evidence.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/clock.h"
#include "base/retry.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

// A reading of the cheap sources is used again within this share of a long
// sample, of the costly ones within this many long samples.
constexpr double kCheapFreshShare = 1.0 / 8;
constexpr double kCostlyFreshSamples = 10;
constexpr int kMaxDiskLayers = 8;

std::int64_t NowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int OpenForReading(const fs::path& path) {
    return RetryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
}

void CloseOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::uint64_t Since(std::uint64_t after, std::uint64_t before) {
    return after >= before ? after - before : 0;
}

std::optional<double> SecondsSince(const std::optional<std::uint64_t>& afterUs,
                                   const std::optional<std::uint64_t>& beforeUs) {
    if (!afterUs || !beforeUs) return std::nullopt;
    return static_cast<double>(Since(*afterUs, *beforeUs)) * 1e-6;
}

void DownFrom(const fs::path& link, int depth, std::vector<fs::path>& disks) {
    std::error_code error;
    const fs::path node = fs::canonical(link, error);
    if (error || depth > kMaxDiskLayers) return;
    fs::path disk = node;
    if (fs::exists(node / "partition", error)) disk = node.parent_path();
    std::vector<fs::path> under;
    for (const fs::directory_entry& entry : fs::directory_iterator(disk / "slaves", error))
        under.push_back(entry.path());
    std::sort(under.begin(), under.end());
    if (under.empty()) {
        if (std::find(disks.begin(), disks.end(), disk) == disks.end()) disks.push_back(disk);
        return;
    }
    for (const fs::path& next : under) DownFrom(next, depth + 1, disks);
}

// The journal of the device `name`: /proc/fs/jbd2/NAME-INODE/info.
fs::path JournalOf(const fs::path& procRoot, const std::string& name) {
    std::error_code error;
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(procRoot / "fs" / "jbd2", error)) {
        const std::string entryName = entry.path().filename().string();
        if (entryName.size() <= name.size() + 1 || !entryName.starts_with(name) ||
            entryName[name.size()] != '-')
            continue;
        const std::string_view inode = std::string_view(entryName).substr(name.size() + 1);
        if (std::all_of(inode.begin(), inode.end(), [](char c) { return c >= '0' && c <= '9'; }))
            found.push_back(entry.path() / "info");
    }
    std::sort(found.begin(), found.end());
    return found.empty() ? fs::path() : found.front();
}

// The folder of the calling process's cgroup in the v2 hierarchy, from
// PROC/self/cgroup ("0::/user.slice/…") and the cgroup2 mount of
// PROC/self/mountinfo; empty for the root group or where there is none.
fs::path OwnCgroup(const fs::path& procRoot) {
    std::ifstream cgroups(procRoot / "self" / "cgroup");
    std::string line, path;
    while (std::getline(cgroups, line)) {
        if (line.starts_with("0::")) path = line.substr(3);
    }
    if (path.empty() || path == "/") return {};
    std::ifstream mountInfo(procRoot / "self" / "mountinfo");
    const std::string mounts(std::istreambuf_iterator<char>(mountInfo), {});
    for (const MountEntry& mount : ParseMountInfo(mounts)) {
        if (mount.type == "cgroup2") return mount.mountPoint / fs::path(path).relative_path();
    }
    return {};
}

}  // namespace

bool IsServedType(std::string_view type) {
    static constexpr std::array<std::string_view, 14> kServed = {
        "nfs",  "nfs4", "cifs",      "smb3",   "smbfs", "9p",    "virtiofs",
        "ceph", "afs",  "glusterfs", "lustre", "ncpfs", "davfs", "orangefs",
    };
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.") ||
           std::find(kServed.begin(), kServed.end(), type) != kServed.end();
}

std::vector<fs::path> DisksUnder(const fs::path& node) {
    std::vector<fs::path> disks;
    DownFrom(node, 0, disks);
    return disks;
}

SystemEvidence::~SystemEvidence() { Close(); }

void SystemEvidence::Close() {
    for (Disk& disk : disks_) CloseOpen(disk.fd);
    disks_.clear();
    for (int* fd : {&ioFd_, &memoryFd_, &vmstatFd_, &journalFd_, &nfsFd_}) CloseOpen(*fd);
    journalPath_.clear();
    pressureFolder_.clear();
    mountPoint_.clear();
    servedBy_.clear();
    open_ = false;
}

void SystemEvidence::Open(const FileSystem* fileSystem) {
    Close();
    if (const long page = ::sysconf(_SC_PAGESIZE); page > 0) pageBytes_ = static_cast<std::uint64_t>(page);
    // The pressure of the run's own cgroup where it has one: the system's is
    // averaged over the CPUs that were busy, so that one thread stalled on an
    // 8-CPU machine busy with other work shows as an eighth of its stall.
    pressureFolder_ = OwnCgroup(roots_.proc);
    ioFd_ = pressureFolder_.empty() ? -1 : OpenForReading(pressureFolder_ / "io.pressure");
    memoryFd_ = pressureFolder_.empty() ? -1 : OpenForReading(pressureFolder_ / "memory.pressure");
    if (ioFd_ < 0 || memoryFd_ < 0) {
        CloseOpen(ioFd_);
        CloseOpen(memoryFd_);
        pressureFolder_ = roots_.proc / "pressure";
        ioFd_ = OpenForReading(pressureFolder_ / "io");
        memoryFd_ = OpenForReading(pressureFolder_ / "memory");
    }
    vmstatFd_ = OpenForReading(roots_.proc / "vmstat");
    dirtySlack_ = 0;
    int zoneinfo = OpenForReading(roots_.proc / "zoneinfo");
    if (ReadFile(zoneinfo)) {
        const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
        dirtySlack_ = 2 * static_cast<std::uint64_t>(std::max(cpus, 1L)) * ParseStatThreshold(text_);
    }
    CloseOpen(zoneinfo);
    if (fileSystem) {
        if (fileSystem->device) {
            const std::string& name = fileSystem->device->disk;
            const bool plain =
                !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
            for (const fs::path& disk :
                 plain ? DisksUnder(roots_.sys / "class" / "block" / name) : std::vector<fs::path>()) {
                if (disks_.size() == kEvidenceDisks) break;
                const int fd = OpenForReading(disk / "stat");
                if (fd >= 0) disks_.push_back({disk.filename().string(), fd});
            }
            journalPath_ = JournalOf(roots_.proc, fileSystem->device->name);
            if (!journalPath_.empty()) journalFd_ = OpenForReading(journalPath_);
            if (journalFd_ < 0) journalPath_.clear();
        }
        if (fileSystem->type.starts_with("nfs")) {
            nfsFd_ = OpenForReading(roots_.proc / "self" / "mountstats");
            mountPoint_ = fileSystem->mountPoint.string();
        }
        if (IsServedType(fileSystem->type) || fileSystem->kind == FileSystemKind::Network)
            servedBy_ = fileSystem->type;
    }
    // zoneinfo is larger than the files read at every sample.
    text_.clear();
    text_.shrink_to_fit();
    text_.reserve(16 * 1024);
    last_ = {};
    readsAfter_ = 0;
    open_ = true;
}

std::vector<std::string> SystemEvidence::Disks() const {
    std::vector<std::string> names;
    for (const Disk& disk : disks_) names.push_back(disk.name);
    return names;
}

bool SystemEvidence::ReadFile(int fd) {
    if (fd < 0) return false;
    text_.resize(text_.capacity());
    std::size_t got = 0;
    while (true) {
        if (got == text_.size()) text_.resize(text_.size() * 2);
        const ssize_t count = RetryInterrupted(
            [&] { return ::pread(fd, text_.data() + got, text_.size() - got, static_cast<off_t>(got)); });
        if (count < 0) return false;
        if (count == 0) break;
        got += static_cast<std::size_t>(count);
    }
    text_.resize(got);
    return true;
}

void SystemEvidence::ReadCheap(EvidenceReading& reading) {
    for (std::size_t i = 0; i < disks_.size(); ++i) {
        std::optional<DiskStat> stat = ReadFile(disks_[i].fd) ? ParseDiskStat(text_) : std::nullopt;
        reading.diskKnown[i] = stat.has_value();
        if (stat) reading.disks[i] = *stat;
    }
    if (ReadFile(memoryFd_)) {
        reading.memorySomeUs = ParsePressureTotal(text_, "some");
        reading.memoryFullUs = ParsePressureTotal(text_, "full");
    } else {
        reading.memorySomeUs = reading.memoryFullUs = std::nullopt;
    }
    reading.at = NowNanoseconds();
}

void SystemEvidence::ReadCostly(EvidenceReading& reading) {
    // No rule looks at the I/O pressure; it only tells of an unexplained stall.
    reading.ioSomeUs = ReadFile(ioFd_) ? ParsePressureTotal(text_, "some") : std::nullopt;
    reading.dirty = ReadFile(vmstatFd_) ? ParseVmStat(text_) : std::nullopt;
    if (reading.dirty) reading.dirty->slack = dirtySlack_;
    reading.journalCommits = ReadFile(journalFd_) ? ParseJournalCommits(text_) : std::nullopt;
    reading.nfs = ReadFile(nfsFd_) ? ParseNfsCalls(text_, mountPoint_) : std::nullopt;
    reading.costlyAt = NowNanoseconds();
}

EvidenceReading SystemEvidence::ReadAll() {
    EvidenceReading reading;
    ReadCheap(reading);
    ReadCostly(reading);
    return reading;
}

void SystemEvidence::Before() {
    if (!open_) return;
    const std::int64_t now = NowNanoseconds();
    if (static_cast<double>(now - last_.at) * 1e-9 > longSample_ * kCheapFreshShare) ReadCheap(last_);
    if (static_cast<double>(now - last_.costlyAt) * 1e-9 > longSample_ * kCostlyFreshSamples)
        ReadCostly(last_);
}

const EvidenceDelta* SystemEvidence::After(double seconds, double stallFrom) {
    if (!open_) return nullptr;
    if (seconds < longSample_ && !(stallFrom > 0 && seconds >= stallFrom)) return nullptr;
    ++readsAfter_;
    ReadCheap(after_);
    ReadCostly(after_);

    EvidenceDelta& delta = delta_;
    delta = {};
    delta.seconds = static_cast<double>(after_.at - last_.at) * 1e-9;
    for (std::size_t i = 0; i < disks_.size(); ++i) {
        if (!last_.diskKnown[i] || !after_.diskKnown[i]) continue;
        const DiskStat& a = after_.disks[i];
        const DiskStat& b = last_.disks[i];
        DiskDelta& disk = delta.disks[delta.diskCount++];
        disk.name = disks_[i].name;
        disk.writes = Since(a.writes, b.writes);
        disk.sectorsWritten = Since(a.sectorsWritten, b.sectorsWritten);
        disk.busyMs = Since(a.busyMs, b.busyMs);
        disk.queueMs = Since(a.queueMs, b.queueMs);
        disk.flushesKnown = a.flushesKnown && b.flushesKnown;
        disk.flushes = disk.flushesKnown ? Since(a.flushes, b.flushes) : 0;
        disk.inFlight = a.inFlight;
    }
    delta.ioPressureSeconds = SecondsSince(after_.ioSomeUs, last_.ioSomeUs);
    delta.memoryPressureSeconds = SecondsSince(after_.memorySomeUs, last_.memorySomeUs);
    delta.memoryFullSeconds = SecondsSince(after_.memoryFullUs, last_.memoryFullUs);
    delta.dirty = after_.dirty;
    if (last_.dirty && (!delta.dirty || last_.dirty->dirty + last_.dirty->writeback >
                                            delta.dirty->dirty + delta.dirty->writeback))
        delta.dirty = last_.dirty;
    delta.pageBytes = pageBytes_;
    if (after_.journalCommits && last_.journalCommits)
        delta.journalCommits = Since(*after_.journalCommits, *last_.journalCommits);
    if (after_.nfs && last_.nfs) {
        delta.nfs = NfsCalls{Since(after_.nfs->calls, last_.nfs->calls),
                             Since(after_.nfs->roundTripMs, last_.nfs->roundTripMs),
                             Since(after_.nfs->executeMs, last_.nfs->executeMs)};
    }
    delta.servedBy = servedBy_;
    // The next sample's Before starts from here while it is fresh.
    last_ = after_;
    return &delta_;
}

}  // namespace zarvel
