#include "engine/kernel_stacks/kernel_stacks.h"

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

std::unique_ptr<KernelStacks> MakeKernelStacks() { return std::make_unique<NoKernelStacks>(); }

bool KernelStacksBuilt() { return false; }

}  // namespace zarvel
