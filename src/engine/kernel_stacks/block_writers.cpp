#include "engine/kernel_stacks/block_writers.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>

namespace zarvel {
namespace {

std::optional<DiskNumber> ReadDiskNumber(const std::filesystem::path& folder) {
    std::ifstream in(folder / "dev");
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    DiskNumber disk;
    const char* end = text.data() + text.size();
    auto [afterMajor, majorError] = std::from_chars(text.data(), text.data() + colon, disk.major);
    auto [afterMinor, minorError] = std::from_chars(text.data() + colon + 1, end, disk.minor);
    if (majorError != std::errc() || minorError != std::errc() || afterMajor != text.data() + colon ||
        afterMinor != end)
        return std::nullopt;
    return disk;
}

// Nanoseconds since the epoch, or before it as 0: the windows asked for are recent.
std::uint64_t SinceEpoch(std::chrono::system_clock::time_point when) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

}  // namespace

std::vector<DiskNumber> DiskNumbersOf(const std::vector<std::filesystem::path>& sysFolders) {
    std::vector<DiskNumber> disks;
    for (const std::filesystem::path& folder : sysFolders)
        if (std::optional<DiskNumber> disk = ReadDiskNumber(folder);
            disk && std::find(disks.begin(), disks.end(), *disk) == disks.end())
            disks.push_back(*disk);
    return disks;
}

std::vector<std::string> LackingOf(const BlockTracepoints& found) {
    if (!found.issue) return {kBlockWritersNoIssue};
    std::vector<std::string> lacking;
    if (!found.ioStart) lacking.emplace_back(kBlockWritersNoIoStart);
    if (!found.complete) lacking.emplace_back(kBlockWritersNoComplete);
    if (!found.AnyDirty()) lacking.emplace_back(kBlockWritersNoWriteback);
    return lacking;
}

BlockAccount SumBlockCounts(const std::vector<BlockCount>& counts, const std::vector<DiskNumber>& disks,
                            std::uint64_t fromSlot, std::uint64_t toSlot, long long self) {
    struct Sum {
        BlockWriter writer;
        std::uint64_t latestSlot = 0;
        std::uint64_t deviceNanoseconds = 0;
    };
    BlockAccount account;
    std::map<long long, Sum> byPid;
    for (const BlockCount& count : counts) {
        if (count.slot < fromSlot || count.slot > toSlot) continue;
        if (std::find(disks.begin(), disks.end(), count.disk) == disks.end()) continue;
        account.allBytes += count.bytes;
        if (count.pid == self) {
            account.ownBytes += count.bytes;
            continue;
        }
        Sum& sum = byPid[count.pid];
        sum.writer.pid = count.pid;
        if (sum.writer.command.empty() || count.slot >= sum.latestSlot) {
            sum.writer.command = count.command;
            sum.latestSlot = count.slot;
        }
        sum.writer.bytes += count.bytes;
        sum.writer.requests += count.requests;
        sum.writer.flushedBytes += count.flushedBytes;
        sum.deviceNanoseconds += count.deviceNanoseconds;
    }
    account.writers.reserve(byPid.size());
    for (auto& [pid, sum] : byPid) {
        sum.writer.deviceSeconds = static_cast<double>(sum.deviceNanoseconds) / 1e9;
        account.writers.push_back(std::move(sum.writer));
    }
    // byPid is in pid order, so equal bytes stay in it.
    std::stable_sort(account.writers.begin(), account.writers.end(),
                     [](const BlockWriter& a, const BlockWriter& b) { return a.bytes > b.bytes; });
    return account;
}

OtherWriters OthersOf(const BlockAccount& account, std::chrono::system_clock::time_point from,
                      std::chrono::system_clock::time_point to) {
    constexpr std::size_t kNamed = 5;
    OtherWriters others;
    others.from = from;
    others.to = to;
    others.source = WritersSource::Kernel;
    for (const BlockWriter& writer : account.writers) {
        if (others.writers.size() == kNamed || writer.bytes == 0) break;
        OtherWriter named;
        named.pid = writer.pid;
        named.command = writer.command;
        named.writeBytes = writer.bytes;
        named.share = account.allBytes > 0
                          ? static_cast<double>(writer.bytes) / static_cast<double>(account.allBytes)
                          : 0;
        others.writers.push_back(std::move(named));
    }
    return others;
}

std::pair<std::uint64_t, std::uint64_t> SlotsOf(std::chrono::system_clock::time_point from,
                                                std::chrono::system_clock::time_point to,
                                                std::chrono::system_clock::time_point systemNow,
                                                std::uint64_t monotonicNowNanoseconds) {
    // monotonic = system - (systemNow - monotonicNow), kept from going below 0.
    const std::uint64_t now = SinceEpoch(systemNow);
    auto monotonic = [&](std::chrono::system_clock::time_point when) -> std::uint64_t {
        const std::uint64_t at = SinceEpoch(when);
        if (at >= now) return monotonicNowNanoseconds + (at - now);
        return now - at < monotonicNowNanoseconds ? monotonicNowNanoseconds - (now - at) : 0;
    };
    const std::uint64_t first = monotonic(from) / kBlockSlotNanoseconds;
    const std::uint64_t last = monotonic(std::max(from, to)) / kBlockSlotNanoseconds;
    return {first, last};
}

void BlockWriters::SetDisks(std::vector<DiskNumber> disks) {
    const std::lock_guard lock(mutex_);
    disks_ = std::move(disks);
}

std::vector<DiskNumber> BlockWriters::Disks() const {
    const std::lock_guard lock(mutex_);
    return disks_;
}

std::optional<BlockAccount> BlockWriters::Account(std::chrono::system_clock::time_point from,
                                                  std::chrono::system_clock::time_point to) const {
    const std::vector<DiskNumber> disks = Disks();
    if (disks.empty()) return std::nullopt;
    std::optional<std::vector<BlockCount>> counts = Counts();
    if (!counts) return std::nullopt;
    timespec monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const auto systemNow = std::chrono::system_clock::now();
    const std::uint64_t monotonicNow = static_cast<std::uint64_t>(monotonic.tv_sec) * 1'000'000'000u +
                                       static_cast<std::uint64_t>(monotonic.tv_nsec);
    const auto [first, last] = SlotsOf(from, to, systemNow, monotonicNow);
    return SumBlockCounts(*counts, disks, first, last, static_cast<long long>(getpid()));
}

std::optional<OtherWriters> BlockWriters::Around(std::chrono::system_clock::time_point from,
                                                 std::chrono::system_clock::time_point to) const {
    std::optional<BlockAccount> account = Account(from, to);
    if (!account) return std::nullopt;
    return OthersOf(*account, from, to);
}

}  // namespace zarvel
