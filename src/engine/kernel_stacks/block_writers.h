#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/other_writers.h"
#include "engine/writers_account.h"

namespace zarvel {

// A whole disk as the kernel numbers it: 254:0 for vda.
struct DiskNumber {
    unsigned major = 0;
    unsigned minor = 0;

    bool operator==(const DiskNumber&) const = default;
};

// The numbers of sysfs block devices' folders (class/block/NAME, or what
// DisksUnder gives), from their `dev` file ("254:0"); a folder without one is
// left out.
std::vector<DiskNumber> DiskNumbersOf(const std::vector<std::filesystem::path>& sysFolders);

// One of the kernel's counts: one process's write requests to one disk,
// issued in one tenth of a second (a slot: CLOCK_MONOTONIC / 100 ms).
struct BlockCount {
    std::uint64_t slot = 0;
    long long pid = 0;  // the process's id (its tgid)
    DiskNumber disk;
    std::string command;
    std::uint64_t bytes = 0;
    std::uint64_t requests = 0;
    std::uint64_t deviceNanoseconds = 0;  // from issue to completion, of those completed
    std::uint64_t flushedBytes = 0;       // of bytes, issued by a kernel thread for this process's pages
};

inline constexpr std::uint64_t kBlockSlotNanoseconds = 100'000'000;

// One process's writes over a window.
struct BlockWriter {
    long long pid = 0;
    std::string command;
    std::uint64_t bytes = 0;
    std::uint64_t requests = 0;
    double deviceSeconds = 0;
    std::uint64_t flushedBytes = 0;

    bool operator==(const BlockWriter&) const = default;
};

struct BlockAccount {
    std::vector<BlockWriter> writers;  // every process but this one, the most bytes first
    std::uint64_t allBytes = 0;        // everyone's, this process's too
    std::uint64_t ownBytes = 0;        // this process's
};

// The counts of slots fromSlot to toSlot (both in) on `disks`, summed by
// process; `self`'s go to ownBytes only. The command is the one of the
// process's latest slot. Equal bytes are ordered by pid.
BlockAccount SumBlockCounts(const std::vector<BlockCount>& counts, const std::vector<DiskNumber>& disks,
                            std::uint64_t fromSlot, std::uint64_t toSlot, long long self);

// The account as a stall's others: the five largest writers with their share
// of all bytes written in the window (this process's among them), from the
// kernel.
OtherWriters OthersOf(const BlockAccount& account, std::chrono::system_clock::time_point from,
                      std::chrono::system_clock::time_point to);

// The slots that [from, to] of the system clock covers, given one reading of
// the system clock and CLOCK_MONOTONIC (in nanoseconds) taken together.
std::pair<std::uint64_t, std::uint64_t> SlotsOf(std::chrono::system_clock::time_point from,
                                                std::chrono::system_clock::time_point to,
                                                std::chrono::system_clock::time_point systemNow,
                                                std::uint64_t monotonicNowNanoseconds);

// The kernel's own account of who wrote to the folder's disks, with
// --kernel-stacks as root: the block layer's write requests counted in the
// kernel (bpf/sleep_stacks.bpf.c, on_rq_issue and on_rq_complete) by the
// process that issued them, or, where the flusher issued them for a file's
// pages, by the process that dirtied the file (the write-back tracepoints).
// The counts are kept in the kernel in slots of a tenth of a second, a
// bounded map whose oldest go first; Around reads them, on the caller's
// thread, never the measuring one's.
class BlockWriters : public WritersAccount {
public:
    // The disks to count: the folder's (DisksUnder); until they are given,
    // or when there are none, Around has no answer.
    void SetDisks(std::vector<DiskNumber> disks);
    std::vector<DiskNumber> Disks() const;

    // Every other process's writes over [from, to], with their time on the
    // device; empty where this kernel has no account or no disk is given.
    std::optional<BlockAccount> Account(std::chrono::system_clock::time_point from,
                                        std::chrono::system_clock::time_point to) const;
    std::optional<OtherWriters> Around(std::chrono::system_clock::time_point from,
                                       std::chrono::system_clock::time_point to) const override;

    // What this kernel lacks of the account, each a sentence to say once;
    // none where it has it all.
    virtual std::vector<std::string> Lacking() const = 0;

protected:
    // Every count the kernel holds now; empty when it keeps none.
    virtual std::optional<std::vector<BlockCount>> Counts() const = 0;

private:
    mutable std::mutex mutex_;
    std::vector<DiskNumber> disks_;
};

// Which of the account's tracepoints a kernel has.
struct BlockTracepoints {
    bool ioStart = false;  // block_io_start, since 6.5: who a request is for, where it is made
    bool issue = false;
    bool complete = false;
    bool dirtyFolio = false;  // writeback_dirty_folio, since 5.17
    bool dirtyPage = false;   // writeback_dirty_page, before it
    bool dirtyInode = false;
    int issueRequestArg = 0;  // block_rq_issue's request: its second argument before 5.11

    bool AnyDirty() const { return dirtyFolio || dirtyPage || dirtyInode; }
};

// What the account lacks on a kernel with `found`, a sentence each, as
// Lacking gives them.
std::vector<std::string> LackingOf(const BlockTracepoints& found);

// Said where this kernel has no block_rq_issue tracepoint: no account at all.
inline constexpr const char* kBlockWritersNoIssue =
    "This kernel has no block:block_rq_issue tracepoint: the kernel's account of who wrote is off, "
    "and the other writers come from /proc.";
// Said where it has no block_io_start (before 6.5): a request goes to its issuer.
inline constexpr const char* kBlockWritersNoIoStart =
    "This kernel has no block:block_io_start tracepoint: the kernel's account of who wrote gives "
    "each request to whoever issued it, at times the block layer's own worker.";
// Said where it has no block_rq_complete: bytes but no time on the device.
inline constexpr const char* kBlockWritersNoComplete =
    "This kernel has no block:block_rq_complete tracepoint: the kernel's account of who wrote "
    "has each process's bytes but not their time on the device.";
// Said where it has none of the write-back tracepoints.
inline constexpr const char* kBlockWritersNoWriteback =
    "This kernel has none of the tracepoints writeback:writeback_dirty_folio, writeback_dirty_page "
    "and writeback_dirty_inode: in the kernel's account of who wrote, what the flusher wrote "
    "stays the flusher's (a kworker), not the process's that dirtied it.";

}  // namespace zarvel
