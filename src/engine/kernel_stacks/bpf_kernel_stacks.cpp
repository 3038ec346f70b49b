#include "engine/kernel_stacks/bpf_kernel_stacks.h"

#include <bpf/bpf.h>
#include <bpf/btf.h>
#include <bpf/libbpf.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/system_error_text.h"
#include "engine/kernel_stacks/bpf_block_writers.h"
#include "sleep_event.h"
#include "sleep_stacks.skel.h"

namespace zarvel {
namespace {

// The frames the kernel program keeps of a stack (the stack map's value size).
constexpr std::size_t kStackDepth = 64;

bool HasCapability(const __user_cap_data_struct (&data)[2], int capability) {
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// CAP_BPF and CAP_PERFMON, or CAP_SYS_ADMIN, which holds both (and is what
// kernels before 5.8 ask for).
bool MayTraceWithBpf() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
#ifndef CAP_BPF
    constexpr int CAP_BPF = 39;
#endif
#ifndef CAP_PERFMON
    constexpr int CAP_PERFMON = 38;
#endif
    return HasCapability(data, CAP_SYS_ADMIN) ||
           (HasCapability(data, CAP_BPF) && HasCapability(data, CAP_PERFMON));
}

// libbpf's last line of complaint, for a load that fails for another reason
// than permission; nothing of it is printed.
thread_local std::string lastComplaint;

int KeepComplaint(libbpf_print_level level, const char* format, va_list arguments) {
    if (level == LIBBPF_DEBUG) return 0;
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) lastComplaint = std::move(text);
    return 0;
}

// The tracepoints of the account of who wrote that this kernel has, from
// its BTF (a tp_btf program needs the tracepoint's btf_trace_ type).
BlockTracepoints FindBlockTracepoints() {
    BlockTracepoints found;
    btf* kernel = btf__load_vmlinux_btf();
    if (!kernel) return found;
    auto typedefOf = [&](const char* tracepoint) {
        return btf__find_by_name_kind(kernel, (std::string("btf_trace_") + tracepoint).c_str(),
                                      BTF_KIND_TYPEDEF);
    };
    const int issue = typedefOf("block_rq_issue");
    found.issue = issue > 0;
    found.ioStart = typedefOf("block_io_start") > 0;
    found.complete = typedefOf("block_rq_complete") > 0;
    found.dirtyFolio = typedefOf("writeback_dirty_folio") > 0;
    found.dirtyPage = typedefOf("writeback_dirty_page") > 0;
    found.dirtyInode = typedefOf("writeback_dirty_inode") > 0;
    // The typedef is a pointer to a function of (void *data, the tracepoint's arguments).
    if (issue > 0) {
        const btf_type* type = btf__type_by_id(kernel, static_cast<__u32>(issue));
        if (type) type = btf__type_by_id(kernel, type->type);
        if (type && btf_is_ptr(type)) type = btf__type_by_id(kernel, type->type);
        if (type && btf_is_func_proto(type) && btf_vlen(type) >= 3) found.issueRequestArg = 1;
    }
    btf__free(kernel);
    return found;
}

}  // namespace

BpfKernelStacks::BpfKernelStacks() = default;

BpfKernelStacks::~BpfKernelStacks() {
    if (ring_) ring_buffer__free(ring_);
    if (program_) sleep_stacks::destroy(program_);
}

std::optional<std::string> BpfKernelStacks::Start() {
    if (answer_) return *answer_;
    auto answer = [&](std::optional<std::string> message) {
        answer_ = message;
        return message;
    };
    if (!MayTraceWithBpf()) return answer(std::string(kKernelStacksNeed));

    lastComplaint.clear();
    const libbpf_print_fn_t before = libbpf_set_print(KeepComplaint);
    auto failed = [&](int error) -> std::optional<std::string> {
        libbpf_set_print(before);
        if (program_) sleep_stacks::destroy(program_);
        program_ = nullptr;
        if (error == EPERM || error == EACCES) return answer(std::string(kKernelStacksNeed));
        std::string message = "Kernel stacks could not be loaded: " + SystemErrorText(error);
        if (!lastComplaint.empty()) message += " (" + lastComplaint + ")";
        return answer(message + "; the run goes on without them.");
    };
    const BlockTracepoints tracepoints = FindBlockTracepoints();
    std::vector<std::string> lacking = LackingOf(tracepoints);
    const int tid = static_cast<int>(syscall(SYS_gettid));
    // Opened, loaded and attached, with the account of who wrote or without
    // it; 0, or the error.
    auto load = [&](bool withAccount) -> int {
        program_ = sleep_stacks::open();
        if (!program_) return errno;
        program_->rodata->target_tid = tid;
        program_->rodata->issue_request_arg = tracepoints.issueRequestArg;
        const bool counting = withAccount && tracepoints.issue;
        program_->rodata->completions_seen = counting && tracepoints.complete;
        bpf_program__set_autoload(program_->progs.on_io_start, counting && tracepoints.ioStart);
        bpf_program__set_autoload(program_->progs.on_rq_issue, counting);
        bpf_program__set_autoload(program_->progs.on_rq_complete, counting && tracepoints.complete);
        bpf_program__set_autoload(program_->progs.on_dirty_folio, counting && tracepoints.dirtyFolio);
        bpf_program__set_autoload(program_->progs.on_dirty_page,
                                  counting && tracepoints.dirtyPage && !tracepoints.dirtyFolio);
        bpf_program__set_autoload(program_->progs.on_dirty_inode, counting && tracepoints.dirtyInode &&
                                                                      !tracepoints.dirtyFolio &&
                                                                      !tracepoints.dirtyPage);
        if (int error = sleep_stacks::load(program_); error != 0) return -error;
        if (int error = sleep_stacks::attach(program_); error != 0) return -error;
        return 0;
    };
    bool counting = tracepoints.issue;
    if (int error = load(counting); error != 0) {
        if (!counting || error == EPERM || error == EACCES) return failed(error);
        // The stacks without the account, rather than neither.
        std::string lost = "The kernel's account of who wrote could not be loaded: " + SystemErrorText(error);
        if (!lastComplaint.empty()) lost += " (" + lastComplaint + ")";
        lacking = {lost + "; the other writers come from /proc."};
        sleep_stacks::destroy(program_);
        program_ = nullptr;
        lastComplaint.clear();
        counting = false;
        if (int again = load(false); again != 0) return failed(again);
    }
    ring_ = ring_buffer__new(bpf_map__fd(program_->maps.sleeps), &BpfKernelStacks::Take, this, nullptr);
    if (!ring_) return failed(errno);
    libbpf_set_print(before);
    writers_ = std::make_shared<BpfBlockWriters>(counting ? bpf_map__fd(program_->maps.block_counts) : -1,
                                                 std::move(lacking));

    symbols_ = KernelSymbols::FromFile();
    pending_.reserve(1024);
    return answer(std::nullopt);
}

int BpfKernelStacks::Take(void* self, void* data, std::size_t size) {
    auto* stacks = static_cast<BpfKernelStacks*>(self);
    if (size < sizeof(zarvel_sleep_event)) return 0;
    if (stacks->pending_.size() >= kPendingSleeps) {
        ++stacks->droppedHere_;
        return 0;
    }
    zarvel_sleep_event event;
    std::memcpy(&event, data, sizeof event);
    stacks->pending_.push_back(event);
    return 0;
}

void BpfKernelStacks::Clear() {
    if (ring_) {
        (void)ring_buffer__consume(ring_);
        pending_.clear();
    }
    table_.Clear();
    droppedHere_ = 0;
    lostBefore_ = KernelLost();
}

void BpfKernelStacks::Collect(const SampleInterval& interval) {
    if (!ring_) return;
    (void)ring_buffer__consume(ring_);
    if (pending_.empty()) return;
    const std::array<SampleInterval, 1> intervals{interval};
    std::vector<MonotonicSpan> spans;
    spans.reserve(pending_.size());
    // Asleep until woken; the wait for a CPU after it is the split's, not a sleep's.
    for (const zarvel_sleep_event& event : pending_) {
        const unsigned long long woken = event.wake_ns != 0 ? event.wake_ns : event.end_ns;
        spans.push_back({event.start_ns, std::max(event.start_ns, woken)});
    }
    const std::vector<SleepShare> shares = AttributeSleeps(spans, intervals);
    slept_.clear();
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (!shares[i].interval) {
            table_.AddOutside(shares[i].seconds);
            continue;
        }
        slept_.push_back({PlaceOf(pending_[i].stack_id), shares[i].seconds, WakerOf(pending_[i])});
    }
    table_.AddSample(interval.sample, interval.span.Seconds(), slept_);
    pending_.clear();
}

SleepTable BpfKernelStacks::Table() const {
    SleepTable table = table_;
    table.SetLost(KernelLost() - lostBefore_ + droppedHere_);
    return table;
}

std::vector<std::string> BpfKernelStacks::StackNames(int stackId) const {
    std::vector<std::string> names;
    if (stackId < 0 || !program_) return names;
    std::array<__u64, kStackDepth> addresses{};
    const __u32 key = static_cast<__u32>(stackId);
    if (bpf_map_lookup_elem(bpf_map__fd(program_->maps.stacks), &key, addresses.data()) != 0) return names;
    for (__u64 address : addresses) {
        if (address == 0) break;
        names.push_back(symbols_.NameOf(address));
    }
    return names;
}

const std::vector<std::string>& BpfKernelStacks::PlaceOf(int stackId) {
    auto at = places_.find(stackId);
    if (at != places_.end()) return at->second;
    std::vector<std::string> frames = PlaceFrames(StackNames(stackId));
    if (frames.empty()) frames = {"(stack not kept)"};
    return places_.emplace(stackId, std::move(frames)).first->second;
}

std::string BpfKernelStacks::WakerOf(const zarvel_sleep_event& event) {
    if (event.wake_ns == 0) return {};
    bool inInterrupt = false;
    if (event.waker_stack_id >= 0) {
        auto at = inInterrupt_.find(event.waker_stack_id);
        if (at == inInterrupt_.end())
            at =
                inInterrupt_.emplace(event.waker_stack_id, WokenInInterrupt(StackNames(event.waker_stack_id)))
                    .first;
        inInterrupt = at->second;
    }
    return WakerName(event.waker_pid,
                     std::string_view(event.waker_comm, strnlen(event.waker_comm, sizeof event.waker_comm)),
                     inInterrupt);
}

long long BpfKernelStacks::KernelLost() const {
    if (!program_) return 0;
    const __u32 zero = 0;
    __u64 count = 0;
    if (bpf_map_lookup_elem(bpf_map__fd(program_->maps.lost), &zero, &count) != 0) return 0;
    return static_cast<long long>(count);
}

std::unique_ptr<KernelStacks> MakeKernelStacks() { return std::make_unique<BpfKernelStacks>(); }

bool KernelStacksBuilt() { return true; }

}  // namespace zarvel
