#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/kernel_stacks/block_writers.h"

namespace zarvel {

// BlockWriters through libbpf: the counts map of bpf/sleep_stacks.bpf.c,
// read through a descriptor of its own, so that it outlives the program that
// fills it (which then fills it no more).
class BpfBlockWriters : public BlockWriters {
public:
    // `countsMap`: the map's descriptor (duplicated here), or < 0 where the
    // kernel keeps no counts; `lacking` as Lacking gives it.
    BpfBlockWriters(int countsMap, std::vector<std::string> lacking);
    ~BpfBlockWriters() override;
    BpfBlockWriters(const BpfBlockWriters&) = delete;
    BpfBlockWriters& operator=(const BpfBlockWriters&) = delete;

    std::vector<std::string> Lacking() const override { return lacking_; }

protected:
    std::optional<std::vector<BlockCount>> Counts() const override;

private:
    int map_ = -1;
    std::vector<std::string> lacking_;
};

}  // namespace zarvel
