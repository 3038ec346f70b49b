#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/kernel_stacks/kernel_stacks.h"
#include "engine/kernel_stacks/kernel_symbols.h"

struct ring_buffer;
struct sleep_stacks;
struct zarvel_sleep_event;

namespace zarvel {

// KernelStacks through libbpf: bpf/sleep_stacks.bpf.c, loaded from its
// skeleton for the thread that calls Start.
class BpfKernelStacks : public KernelStacks {
public:
    BpfKernelStacks();
    ~BpfKernelStacks() override;
    BpfKernelStacks(const BpfKernelStacks&) = delete;
    BpfKernelStacks& operator=(const BpfKernelStacks&) = delete;

    std::optional<std::string> Start() override;
    bool Recording() const override { return ring_ != nullptr; }
    void Clear() override;
    void Collect(const SampleInterval& interval) override;
    SleepTable Table() const override;
    std::shared_ptr<BlockWriters> Writers() const override { return writers_; }

    // The sleeps waiting to be collected are held up to this many; more are lost.
    static constexpr std::size_t kPendingSleeps = 1 << 16;

private:
    static int Take(void* self, void* data, std::size_t size);
    const std::vector<std::string>& PlaceOf(int stackId);
    std::string WakerOf(const zarvel_sleep_event& event);
    std::vector<std::string> StackNames(int stackId) const;
    long long KernelLost() const;

    sleep_stacks* program_ = nullptr;
    ring_buffer* ring_ = nullptr;
    std::optional<std::optional<std::string>> answer_;  // Start's, once given
    KernelSymbols symbols_;
    std::vector<zarvel_sleep_event> pending_;
    long long droppedHere_ = 0;                                 // beyond kPendingSleeps
    long long lostBefore_ = 0;                                  // the kernel's count at the last Clear
    std::unordered_map<int, std::vector<std::string>> places_;  // by stack id: bounded by the stack map
    std::unordered_map<int, bool> inInterrupt_;                 // the same, for wakers' stacks
    SleepTable table_;
    std::vector<SleptIn> slept_;  // Collect's, kept for its capacity
    std::shared_ptr<BlockWriters> writers_;
};

}  // namespace zarvel
