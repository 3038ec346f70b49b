#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/kernel_stacks/block_writers.h"
#include "engine/kernel_stacks/sleep_attribution.h"
#include "engine/kernel_stacks/sleep_table.h"

namespace zarvel {

// What --kernel-stacks needs, said once when it cannot have it.
inline constexpr const char* kKernelStacksNeed =
    "Kernel stacks need root or CAP_BPF and CAP_PERFMON; the run goes on without them.";
// Said instead where Zarvel was built without them.
inline constexpr const char* kKernelStacksNotBuilt =
    "This Zarvel was built without kernel stacks (libbpf, bpftool, clang or the kernel's BTF were missing); "
    "the run goes on without them.";

// The kernel's own record of where the measuring thread slept: an eBPF
// program on the scheduler's switch, waking and wakeup, filtered in the
// kernel to the thread that called Start, records each sleep's kernel
// stack, its waker and its start and end. Collect, called by the cycles outside the
// timed interval, takes the sleeps the kernel has handed on since the last
// call and gives each to the sample it fell in (AttributeSleeps).
//
// MakeKernelStacks gives the eBPF form where Zarvel was built with it, else
// a form whose Start says so and that records nothing.
class KernelStacks {
public:
    virtual ~KernelStacks() = default;

    // Loads and attaches the program for the calling thread, the one that
    // runs the cycles. Empty when it records; else the one message to say
    // (kKernelStacksNeed, kKernelStacksNotBuilt, or what failed), and it
    // records nothing. Once is enough: a second call keeps the first answer.
    [[nodiscard]] virtual std::optional<std::string> Start() = 0;
    virtual bool Recording() const = 0;

    // A new run: the table empties.
    virtual void Clear() = 0;
    // After the sample's interval, never inside it: the sleeps so far, each
    // to the sample `interval` when it fell in it, else outside the samples.
    virtual void Collect(const SampleInterval& interval) = 0;
    // Where the run slept so far.
    virtual SleepTable Table() const = 0;

    // Who wrote to the disks, from the same kernel program: once Start has
    // it recording, an account that any thread may read (and that outlives
    // this); else nullptr.
    virtual std::shared_ptr<BlockWriters> Writers() const { return nullptr; }
};

std::unique_ptr<KernelStacks> MakeKernelStacks();

// Whether MakeKernelStacks gives the eBPF form.
bool KernelStacksBuilt();

}  // namespace zarvel
