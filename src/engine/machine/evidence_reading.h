#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvel {

// What the system says, without privileges, about the time around a sample:
// the test folder's disks, the pressure on I/O and on memory, the dirty pages
// against the points where writers are throttled, the journal's commits and
// an NFS mount's calls. Read just outside the timed interval by
// SystemEvidence; judged by JudgeSleep (engine/tally/sleep_rule.h).

// One disk's line of /sys/block/NAME/stat, the fields that say what it did
// with writes: the counters since boot.
struct DiskStat {
    std::uint64_t writes = 0;          // writes completed (field 5)
    std::uint64_t sectorsWritten = 0;  // of 512 bytes (field 7)
    std::uint64_t inFlight = 0;        // requests in flight now (field 9)
    std::uint64_t busyMs = 0;          // time with at least one request in flight (field 10)
    std::uint64_t queueMs = 0;         // requests' time in flight, summed (field 11)
    std::uint64_t flushes = 0;         // flushes completed (field 16)
    bool flushesKnown = false;         // the kernel gives field 16 (5.5 and later)
};

// The line's fields; nullopt for a line with fewer than 11 numbers.
std::optional<DiskStat> ParseDiskStat(std::string_view text);

// The `total=` of the line of /proc/pressure/io or memory that starts with
// `which` ("some" or "full"): µs in which some (or all) tasks were stalled.
std::optional<std::uint64_t> ParsePressureTotal(std::string_view text, std::string_view which);

// The dirty pages and the throttling points of /proc/vmstat, in pages.
struct DirtyPages {
    std::uint64_t dirty = 0;                // nr_dirty
    std::uint64_t writeback = 0;            // nr_writeback
    std::uint64_t threshold = 0;            // nr_dirty_threshold: every writer waits above it
    std::uint64_t backgroundThreshold = 0;  // nr_dirty_background_threshold: write-back starts
    // How far the two counts may be from what the kernel saw when it chose to
    // throttle: each CPU holds up to its vm stats threshold of each count
    // before it is added in, so that two readings of the same pages differ
    // by up to CPUs x threshold x 2.
    std::uint64_t slack = 0;

    // Where the kernel begins to throttle writers: halfway between the
    // background point and the threshold, with dirty and write-back counted
    // together (balance_dirty_pages' "freerun" ceiling).
    std::uint64_t ThrottlePoint() const { return (threshold + backgroundThreshold) / 2; }
    bool Throttled() const { return threshold > 0 && dirty + writeback + slack > ThrottlePoint(); }
};

// The four counters; nullopt when one is missing.
std::optional<DirtyPages> ParseVmStat(std::string_view text);

// The largest "vm stats threshold" of /proc/zoneinfo, in pages: how many a
// CPU counts before adding them in; 0 when none is given.
std::uint64_t ParseStatThreshold(std::string_view text);

// The commits of a jbd2 journal so far, the first number of
// /proc/fs/jbd2/DEV-INO/info: "1234 transactions (1200 requested), …".
std::optional<std::uint64_t> ParseJournalCommits(std::string_view text);

// An NFS mount's calls so far, summed over its operations, from the
// "per-op statistics" of its block in /proc/self/mountstats.
struct NfsCalls {
    std::uint64_t calls = 0;        // operations sent
    std::uint64_t roundTripMs = 0;  // the server's round trips, summed
    std::uint64_t executeMs = 0;    // from the call's start to its end, summed
};

// The calls of the mount on `mountPoint` (as mountinfo gives it, escapes
// undone); nullopt when no NFS block is mounted there.
std::optional<NfsCalls> ParseNfsCalls(std::string_view text, std::string_view mountPoint);

// The disks one reading covers at most: a folder on RAID or LVM over more
// disks gets the first ones.
inline constexpr std::size_t kEvidenceDisks = 8;

// One reading of every source; a source that could not be read is not `known`.
struct EvidenceReading {
    std::int64_t at = 0;  // the monotonic clock, ns
    std::array<DiskStat, kEvidenceDisks> disks{};
    std::array<bool, kEvidenceDisks> diskKnown{};
    std::optional<std::uint64_t> ioSomeUs, memorySomeUs, memoryFullUs;
    // The costly sources, read less often: their time apart.
    std::int64_t costlyAt = 0;
    std::optional<DirtyPages> dirty;
    std::optional<std::uint64_t> journalCommits;
    std::optional<NfsCalls> nfs;
};

// What one disk did between two readings.
struct DiskDelta {
    std::string_view name;  // "vda", "nvme0n1"
    std::uint64_t writes = 0, sectorsWritten = 0, busyMs = 0, queueMs = 0, flushes = 0;
    std::uint64_t inFlight = 0;  // at the second reading
    bool flushesKnown = false;
};

// What changed between a reading before a sample and one after it; what was
// not read both times is empty.
struct EvidenceDelta {
    double seconds = 0;  // between the two readings of the cheap sources
    std::array<DiskDelta, kEvidenceDisks> disks{};
    std::size_t diskCount = 0;
    std::optional<double> ioPressureSeconds, memoryPressureSeconds, memoryFullSeconds;
    // The dirty pages of whichever reading had more of them, the one after
    // or, when read shortly before, the one before.
    std::optional<DirtyPages> dirty;
    std::uint64_t pageBytes = 4096;
    std::optional<std::uint64_t> journalCommits;
    std::optional<NfsCalls> nfs;
    // A file system that a process or a server serves: its type ("fuse.sshfs",
    // "nfs4"); empty for one on a disk or in memory.
    std::string_view servedBy;
};

}  // namespace zarvel
