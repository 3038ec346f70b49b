#include "engine/kernel_stacks/bpf_block_writers.h"

#include <bpf/bpf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <tuple>

#include "block_count.h"

namespace zarvel {
namespace {

// The kernel writes dev_t as major << 20 | minor.
constexpr unsigned kMinorBits = 20;

struct KeyOrder {
    bool operator()(const zarvel_block_key& a, const zarvel_block_key& b) const {
        return std::tie(a.slot, a.tgid, a.dev) < std::tie(b.slot, b.tgid, b.dev);
    }
};

}  // namespace

BpfBlockWriters::BpfBlockWriters(int countsMap, std::vector<std::string> lacking)
    : map_(countsMap >= 0 ? fcntl(countsMap, F_DUPFD_CLOEXEC, 0) : -1), lacking_(std::move(lacking)) {}

BpfBlockWriters::~BpfBlockWriters() {
    if (map_ >= 0) close(map_);
}

std::optional<std::vector<BlockCount>> BpfBlockWriters::Counts() const {
    if (map_ < 0) return std::nullopt;
    bpf_map_info info{};
    __u32 infoSize = sizeof info;
    if (bpf_obj_get_info_by_fd(map_, &info, &infoSize) != 0) return std::nullopt;
    // A key the kernel dropped meanwhile (the map is LRU) starts the walk
    // again from the first: keyed here, a key met twice counts once, and the
    // walk is bounded.
    std::map<zarvel_block_key, zarvel_block_count, KeyOrder> seen;
    zarvel_block_key key{};
    zarvel_block_key next{};
    const zarvel_block_key* previous = nullptr;
    for (std::size_t step = 0; step < 2 * static_cast<std::size_t>(info.max_entries) + 1; ++step) {
        if (bpf_map_get_next_key(map_, previous, &next) != 0) break;
        zarvel_block_count count{};
        if (bpf_map_lookup_elem(map_, &next, &count) == 0) seen[next] = count;
        key = next;
        previous = &key;
    }
    std::vector<BlockCount> counts;
    counts.reserve(seen.size());
    for (const auto& [at, count] : seen) {
        BlockCount block;
        block.slot = at.slot;
        block.pid = at.tgid;
        block.disk = {at.dev >> kMinorBits, at.dev & ((1u << kMinorBits) - 1)};
        block.command.assign(count.comm, strnlen(count.comm, sizeof count.comm));
        block.bytes = count.bytes;
        block.requests = count.requests;
        block.deviceNanoseconds = count.device_ns;
        block.flushedBytes = count.flushed_bytes;
        counts.push_back(std::move(block));
    }
    return counts;
}

}  // namespace zarvel
