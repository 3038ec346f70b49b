// What --kernel-stacks costs, on this machine's kernel (as root; without the
// permission it says so and measures only the cycles without it):
//   - cycles per second at size 0 (create and close, each file deleted),
//     through CycleLoop with a no-op observer, without the kernel program
//     and with it, in blocks that alternate so that the machine's load falls
//     on both alike;
//   - the cost per cycle of the drain with nothing to drain (Collect);
//   - the cost per sleep: a thread that sleeps on a pipe its partner writes
//     to, its round trips with and without the program attached (the kernel's
//     part: the probes at the switch and the wakeup, the stack, the ring
//     buffer), and the drain per sleep in user space (Collect's part).
//   kernel_stacks_bench [folder]   (default: the current folder)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/kernel_stacks/kernel_stacks.h"
#include "engine/run/cycle_loop.h"
#include "median.h"

namespace {

using namespace zarvel;
using SteadyClock = std::chrono::steady_clock;

class Quiet : public RunObserver {
public:
    long long stopAt = 0;
    CycleLoop* loop = nullptr;
    bool DeleteTicked() const override { return true; }
    void PumpEvents(PumpPoint at) override {
        if (at.pump == 4 && at.cycle >= stopAt) loop->Stop();
    }
    std::optional<RunError> Show(const JudgedSample&) override { return std::nullopt; }
};

// Cycles per second over one block of `cycles` at size 0.
double CycleRate(CycleLoop& loop, const TestFolder& folder, KernelStacks* stacks, long long cycles,
                 long long& first) {
    Quiet quiet;
    quiet.loop = &loop;
    quiet.stopAt = first + cycles - 1;
    loop.CollectSleepsIn(stacks);
    const auto start = SteadyClock::now();
    if (std::optional<RunError> error =
            loop.RunCycles(folder, nullptr, {0, 0.0, false, 1, 0}, quiet, {}, first)) {
        std::fprintf(stderr, "cycles: %s\n", error->message.c_str());
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    first += cycles;
    return static_cast<double>(cycles) / seconds;
}

// Round trips through two pipes: this thread sleeps in read() until the
// partner writes; one sleep of this thread per trip. Seconds per trip.
double PipeTrips(int trips) {
    int there[2], back[2];
    if (::pipe(there) != 0 || ::pipe(back) != 0) return 0;
    std::thread partner([&] {
        char byte;
        for (int i = 0; i < trips; ++i) {
            if (::read(there[0], &byte, 1) != 1 || ::write(back[1], &byte, 1) != 1) break;
        }
    });
    char byte = 'x';
    const auto start = SteadyClock::now();
    for (int i = 0; i < trips; ++i) {
        if (::write(there[1], &byte, 1) != 1 || ::read(back[0], &byte, 1) != 1) break;
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    partner.join();
    for (int fd : {there[0], there[1], back[0], back[1]}) ::close(fd);
    return seconds / trips;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path where = argc > 1 ? argv[1] : std::filesystem::current_path();
    TestFolder folder;
    if (std::optional<FileError> error = folder.Open(where)) {
        std::fprintf(stderr, "cannot open %s\n", where.c_str());
        return 1;
    }
    CycleLoop loop;
    loop.Prepare(folder, 0);

    std::unique_ptr<KernelStacks> stacks = MakeKernelStacks();
    const auto loadStart = SteadyClock::now();
    const std::optional<std::string> refusal = stacks->Start();
    const double loadSeconds = std::chrono::duration<double>(SteadyClock::now() - loadStart).count();
    if (refusal)
        std::printf("kernel stacks: %s\nonly the cycles without them are measured\n", refusal->c_str());
    else
        std::printf("load, attach and kallsyms: %.0f ms, once\n", loadSeconds * 1e3);

    // Cycles at size 0, in alternating blocks.
    constexpr int kBlocks = 10;
    constexpr long long kCycles = 4000;
    long long first = 1;
    std::vector<double> without, with;
    for (int block = 0; block < kBlocks; ++block) {
        without.push_back(CycleRate(loop, folder, nullptr, kCycles, first));
        if (!refusal) with.push_back(CycleRate(loop, folder, stacks.get(), kCycles, first));
    }
    std::printf("cycles/s at size 0 without kernel stacks: median %.0f over %d blocks of %lld\n",
                Median(without), kBlocks, kCycles);
    if (refusal) return 0;
    const SleepTable table = stacks->Table();
    std::printf(
        "cycles/s at size 0 with kernel stacks:    median %.0f (%.2f of without); %lld sleeps in the "
        "samples, "
        "%lld between them, %lld lost\n",
        Median(with), Median(with) / Median(without), table.Sleeps(), table.OutsideSleeps(),
        table.LostSleeps());
    std::printf("cost per cycle, from the rates: %.2f us\n", (1 / Median(with) - 1 / Median(without)) * 1e6);

    // The drain with nothing pending.
    std::vector<double> empty;
    for (int round = 0; round < 11; ++round) {
        constexpr int kCalls = 100000;
        const auto t0 = SteadyClock::now();
        const auto start = SteadyClock::now();
        for (int i = 0; i < kCalls; ++i) stacks->Collect(IntervalOf(i, t0, t0));
        empty.push_back(std::chrono::duration<double>(SteadyClock::now() - start).count() / kCalls);
    }
    std::printf("Collect with nothing to drain: %.0f ns a cycle\n", Median(empty) * 1e9);

    // Per sleep: the pipe's round trips without and with the program (a
    // fresh one for this thread each round, the cycles' one gone), then the
    // drain of those sleeps; few enough trips for the ring buffer to hold.
    stacks.reset();
    constexpr int kTrips = 2000;
    std::vector<double> plain, traced, drain;
    for (int round = 0; round < 9; ++round) {
        plain.push_back(PipeTrips(kTrips));
        std::unique_ptr<KernelStacks> here = MakeKernelStacks();
        if (here->Start()) break;
        const auto t0 = SteadyClock::now();
        traced.push_back(PipeTrips(kTrips));
        const auto t1 = SteadyClock::now();
        const auto start = SteadyClock::now();
        here->Collect(IntervalOf(1, t0, t1));
        const double drained = std::chrono::duration<double>(SteadyClock::now() - start).count();
        const SleepTable slept = here->Table();
        const long long sleeps = slept.Sleeps() + slept.OutsideSleeps();
        if (sleeps > 0) drain.push_back(drained / static_cast<double>(sleeps));
        if (round == 0)
            std::printf("  %d trips: %lld sleeps recorded, %lld lost (the ring buffer holds about 4000)\n",
                        kTrips, sleeps, slept.LostSleeps());
    }
    std::printf(
        "pipe round trip (one sleep): %.2f us without, %.2f us with the program: %.2f us a sleep in the "
        "kernel\n",
        Median(plain) * 1e6, Median(traced) * 1e6, (Median(traced) - Median(plain)) * 1e6);
    std::printf("the drain in user space: %.2f us a sleep\n", Median(drain) * 1e6);
    return 0;
}
