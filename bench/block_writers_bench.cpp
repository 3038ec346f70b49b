// What the kernel's account of who wrote costs:
//   - summing a full map (16384 counts: 300 slots of 50 processes on two
//     disks, a third disk among them) over a stall's window, in user space, ms;
//   - as root, with the kernel program loaded (--kernel-stacks), its probes'
//     own time in the kernel, from the kernel's statistics (BPF_ENABLE_STATS,
//     on only while this runs): ns a call of on_io_start, on_rq_issue,
//     on_rq_complete and on_dirty_folio while this writes with O_DIRECT and
//     buffered with a flush; and one Around over the map as the kernel holds
//     it then, ms, with the counts it read.
//   block_writers_bench [folder]   (default: the current folder)
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/files/file_system.h"
#include "engine/kernel_stacks/block_writers.h"
#include "engine/kernel_stacks/kernel_stacks.h"
#include "engine/machine/system_evidence.h"
#include "median.h"

#ifdef ZARVEL_BENCH_BPF
#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include "sleep_stacks.skel.h"
#endif

namespace {

using namespace zarvel;

// Builds 16384 counts and times SumBlockCounts over them 21 times, reporting the median; the
// counts stay in user space, so this part needs neither root nor the kernel program.
double SumFullMap() {
    std::vector<BlockCount> counts;
    const DiskNumber disks[] = {{254, 0}, {7, 3}, {8, 16}};
    // Each slot takes pids 1 to 50 until the vector holds 16384, so 327 slots fill completely
    // (16350 counts) and a 328th gets only pids 1 to 34.
    for (std::uint64_t slot = 1000; counts.size() < 16384; ++slot)
        for (long long pid = 1; pid <= 50 && counts.size() < 16384; ++pid) {
            BlockCount count;
            // Folds the slots into 1000..1299, e.g. slot 1300 becomes 1000, so the last 28 slots
            // repeat slots already present.
            count.slot = slot % 300 + 1000;
            count.pid = pid;
            // pid 3 maps to {254, 0}, pid 1 to {7, 3} and pid 2 to {8, 16}; only the first two
            // disks are passed to SumBlockCounts below, so a third of the counts are on a disk it
            // is not asked about.
            count.disk = disks[pid % 3];
            count.command = "writer";
            count.bytes = 4096 * static_cast<std::uint64_t>(pid);
            count.requests = 1;
            counts.push_back(count);
        }
    std::vector<double> rounds;
    rounds.reserve(21);
    std::size_t named = 0;
    // named adds up across all 21 rounds and is divided by 21 when printed, giving the writers
    // named per round (integer division).
    for (int round = 0; round < 21; ++round)
        rounds.push_back(Milliseconds([&] {
            named += SumBlockCounts(counts, {disks[0], disks[1]}, 1100, 1130, 7).writers.size();
        }));
    std::printf("summing a full map (%zu counts) over 3.1 s of it: %.3f ms (median of 21; %zu named)\n",
                counts.size(), Median(rounds), named / 21);
    return Median(rounds);
}

// Writes `requests` blocks of `requestBytes`, then deletes the file; it returns false if the open,
// the allocation, any write or a flush fails.
bool WriteFile(const std::filesystem::path& path, bool direct, std::size_t requestBytes, int requests) {
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (direct ? O_DIRECT : 0), 0600);
    if (fd < 0) return false;
    void* block = nullptr;
    // O_DIRECT needs an aligned buffer; 4096 covers the usual logical block sizes.
    if (posix_memalign(&block, 4096, requestBytes) != 0) {
        close(fd);
        return false;
    }
    std::memset(block, 0x5a, requestBytes);
    bool ok = true;
    // With O_DIRECT each write is followed by fdatasync, so each request reaches the disk on its
    // own; buffered writes are flushed by the single fsync at the end.
    for (int i = 0; i < requests && ok; ++i)
        ok = write(fd, block, requestBytes) == static_cast<ssize_t>(requestBytes) &&
             (!direct || fdatasync(fd) == 0);
    ok = ok && fsync(fd) == 0;
    std::free(block);
    close(fd);
    // Reached after any failed write or flush too, so a failed run leaves no file behind.
    std::filesystem::remove(path);
    return ok;
}

#ifdef ZARVEL_BENCH_BPF
void ProbeCost(const std::filesystem::path& folder) {
    sleep_stacks* program = sleep_stacks::open();
    if (!program) return;
    // Read-only data can only be set between open and load; after load it is fixed.
    program->rodata->completions_seen = true;
    // The stacks' own programs are measured by kernel_stacks_bench.
    bpf_program__set_autoload(program->progs.on_switch, false);
    bpf_program__set_autoload(program->progs.on_waking, false);
    bpf_program__set_autoload(program->progs.on_wakeup, false);
    bpf_program__set_autoload(program->progs.on_dirty_page, false);
    bpf_program__set_autoload(program->progs.on_dirty_inode, false);
    if (sleep_stacks::load(program) != 0 || sleep_stacks::attach(program) != 0) {
        std::printf("the kernel program's probes: not loaded here (%s)\n", std::strerror(errno));
        sleep_stacks::destroy(program);
        return;
    }
    // The returned descriptor keeps run-time statistics on; closing it below turns them off again,
    // so only this function's writes are counted.
    const int stats = bpf_enable_stats(BPF_STATS_RUN_TIME);
    if (stats < 0) {
        std::printf("the kernel program's probes: the kernel keeps no statistics of them (%s)\n",
                    std::strerror(errno));
        sleep_stacks::destroy(program);
        return;
    }
    // 4000 requests of 4 KiB come to about 16 MB direct; 64 requests of 1 MiB come to 64 MiB
    // buffered.
    const bool direct = WriteFile(folder / "bench-direct.raw", true, 4096, 4000);
    const bool buffered = WriteFile(folder / "bench-buffered.raw", false, 1 << 20, 64);
    struct Named {
        const char* name;
        bpf_program* program;
    };
    const Named probes[] = {{"on_io_start", program->progs.on_io_start},
                            {"on_rq_issue", program->progs.on_rq_issue},
                            {"on_rq_complete", program->progs.on_rq_complete},
                            {"on_dirty_folio", program->progs.on_dirty_folio}};
    std::printf("the kernel program's probes while 4000 direct writes of 4 KiB and 64 MiB buffered went%s:\n",
                direct && buffered ? "" : " (some writes failed)");
    for (const Named& probe : probes) {
        bpf_prog_info info{};
        __u32 size = sizeof info;
        // A probe with no calls is printed as such, which also avoids dividing by zero below.
        if (bpf_obj_get_info_by_fd(bpf_program__fd(probe.program), &info, &size) != 0 || info.run_cnt == 0) {
            std::printf("  %-15s no calls\n", probe.name);
            continue;
        }
        // Mean cost: for example, 2,000,000 ns over 8000 calls prints 250 ns a call.
        std::printf("  %-15s %8llu calls, %.0f ns a call\n", probe.name,
                    static_cast<unsigned long long>(info.run_cnt),
                    static_cast<double>(info.run_time_ns) / static_cast<double>(info.run_cnt));
    }
    close(stats);
    sleep_stacks::destroy(program);
}
#endif

// Needs the folder on a block device and KernelStacks started; the direct writes fill the kernel's
// map before Around is timed.
void AroundCost(const std::filesystem::path& folder) {
    const FileSystemLookup lookup = FindFileSystem(folder);
    if (!lookup.fileSystem || !lookup.fileSystem->device) {
        std::printf("Around: %s is on no block device\n", folder.c_str());
        return;
    }
    std::unique_ptr<KernelStacks> stacks = MakeKernelStacks();
    if (const std::optional<std::string> refused = stacks->Start()) {
        std::printf("Around: %s\n", refused->c_str());
        return;
    }
    const std::shared_ptr<BlockWriters> writers = stacks->Writers();
    writers->SetDisks(DiskNumbersOf(DisksUnder("/sys/class/block/" + lookup.fileSystem->device->name)));
    (void)WriteFile(folder / "bench-direct.raw", true, 4096, 2000);
    // The window is fixed once, so all 11 rounds read the same 3 seconds.
    const auto to = std::chrono::system_clock::now();
    const auto from = to - std::chrono::seconds(3);
    std::vector<double> rounds;
    rounds.reserve(11);
    std::size_t named = 0;
    for (int round = 0; round < 11; ++round)
        rounds.push_back(Milliseconds([&] {
            // A round whose Around gives nullopt leaves named as the last round set it.
            if (std::optional<OtherWriters> others = writers->Around(from, to))
                named = others->writers.size();
        }));
    std::printf("Around over the kernel's map as it is now: %.3f ms (median of 11; %zu named)\n",
                Median(rounds), named);
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::current_path();
    // Runs first and without root, so its figure is printed even when the kernel parts are
    // skipped.
    SumFullMap();
    if (geteuid() != 0) {
        std::printf("not root: the kernel program's figures need it\n");
        return 0;
    }
#ifdef ZARVEL_BENCH_BPF
    ProbeCost(folder);
#endif
    AroundCost(folder);
    return 0;
}
