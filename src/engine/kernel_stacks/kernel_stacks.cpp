#include "engine/kernel_stacks/kernel_stacks.h"

#ifdef ZARVEL_KERNEL_STACKS_BUILT
#include "engine/kernel_stacks/bpf_kernel_stacks.h"
#endif

namespace zarvel {
namespace {

// Built without libbpf: says so and records nothing.
class NoKernelStacks : public KernelStacks {
public:
    std::optional<std::string> Start() override { return std::string(kKernelStacksNotBuilt); }
    bool Recording() const override { return false; }
    void Clear() override {}
    void Collect(const SampleInterval&) override {}
    SleepTable Table() const override { return SleepTable(); }
};

}  // namespace

std::unique_ptr<KernelStacks> MakeKernelStacks() {
#ifdef ZARVEL_KERNEL_STACKS_BUILT
    return std::make_unique<BpfKernelStacks>();
#else
    return std::make_unique<NoKernelStacks>();
#endif
}

bool KernelStacksBuilt() {
#ifdef ZARVEL_KERNEL_STACKS_BUILT
    return true;
#else
    return false;
#endif
}

}  // namespace zarvel
