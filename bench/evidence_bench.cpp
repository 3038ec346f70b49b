// The system's evidence around the samples and what it costs the cycles:
//   - each source's read on this machine (one pread of the open file), µs;
//   - the cycles at size 0 (create and close of an empty file, its delete),
//     in blocks with and without the evidence read, interleaved: cycles per
//     second, their ratio, and the evidence's cost per cycle in µs;
//   - the share of cycles whose sample was read after (long, or maybe a stall).
//   evidence_bench [folder]   (default: the current folder)
#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/file_system.h"
#include "engine/files/test_folder.h"
#include "engine/machine/system_evidence.h"
#include "engine/run/cycle_loop.h"
#include "engine/tally/run_tally.h"
#include "median.h"

namespace {

using namespace zarvel;
using SteadyClock = std::chrono::steady_clock;

// One pread of `path` over and over, µs a read; negative when it cannot be read.
double ReadCost(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::vector<char> buffer(1 << 16);
    constexpr int kReads = 5000;
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        const auto start = SteadyClock::now();
        for (int i = 0; i < kReads; ++i) {
            if (::pread(fd, buffer.data(), buffer.size(), 0) < 0) {
                ::close(fd);
                return -1;
            }
        }
        rounds.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count() /
                         kReads);
    }
    ::close(fd);
    return Median(rounds);
}

// Stops after a number of cycles; deletes every file.
class Counting : public RunObserver {
public:
    CycleLoop* loop = nullptr;
    long long stopAt = 0;
    bool DeleteTicked() const override { return true; }
    void PumpEvents(PumpPoint at) override {
        if (at.pump == 4 && at.cycle >= stopAt) loop->Stop();
    }
    std::optional<RunError> Show(const JudgedSample&) override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folderPath = argc > 1 ? argv[1] : std::filesystem::current_path();
    TestFolder folder;
    if (std::optional<FileError> error = folder.Open(folderPath)) {
        std::fprintf(stderr, "evidence_bench: cannot open %s\n", folderPath.c_str());
        return 1;
    }
    const FileSystemLookup lookup = FindFileSystem(folder.Path());
    SystemEvidence evidence;
    evidence.Open(lookup.fileSystem ? &*lookup.fileSystem : nullptr);
    std::printf("folder %s: %s\n", folder.Path().c_str(), lookup.FullText().c_str());
    std::printf("disks read:");
    for (const std::string& disk : evidence.Disks()) std::printf(" %s", disk.c_str());
    std::printf("%s%s\n", evidence.JournalInfo().empty() ? "" : "; journal ", evidence.JournalInfo().c_str());

    std::printf("\none read of each source, median of 5 x 5000, us:\n");
    std::vector<std::filesystem::path> sources = {"/proc/pressure/io", "/proc/pressure/memory",
                                                  "/proc/vmstat", "/proc/self/mountstats",
                                                  "/proc/thread-self/schedstat"};
    for (const std::string& disk : evidence.Disks()) sources.push_back("/sys/class/block/" + disk + "/stat");
    if (!evidence.JournalInfo().empty()) sources.push_back(evidence.JournalInfo());
    for (const auto& source : sources) std::printf("  %-40s %7.2f\n", source.c_str(), ReadCost(source));

    // Cycles at size 0, blocks with and without the evidence, interleaved.
    CycleLoop loop;
    loop.Prepare(folder, 0);
    const CycleSettings settings{0, 0.0, false, 1, 0};
    Counting observer;
    observer.loop = &loop;
    constexpr long long kCycles = 20000;
    constexpr int kBlocks = 7;
    std::vector<double> without, with, ratios;
    long long cycle = 1;
    long long withCycles = 0;
    for (int block = 0; block < 2 * kBlocks; ++block) {
        const bool reading = block % 2 == 1;
        RunTally tally;
        loop.ReadEvidenceFrom(reading ? &evidence : nullptr);
        observer.stopAt = cycle + kCycles - 1;
        const auto start = SteadyClock::now();
        if (std::optional<RunError> error =
                loop.RunCycles(folder, nullptr, settings, observer, {&tally, {}}, cycle)) {
            std::fprintf(stderr, "evidence_bench: %s\n", error->message.c_str());
            return 1;
        }
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        cycle = loop.LastCycle() + 1;
        const double rate = static_cast<double>(kCycles) / seconds;
        (reading ? with : without).push_back(rate);
        if (reading) {
            ratios.push_back(rate / without.back());
            withCycles += kCycles;
        }
    }
    const double rateWithout = Median(without);
    const double rateWith = Median(with);
    std::printf("\ncycles at size 0 in %s, %d blocks of %lld each way, interleaved:\n", folder.Path().c_str(),
                kBlocks, kCycles);
    std::printf("  cycles/s without the evidence  %10.0f\n", rateWithout);
    std::printf("  cycles/s with the evidence     %10.0f\n", rateWith);
    std::printf("  ratio with / without           %10.3f (median of the blocks' ratios %.3f)\n",
                rateWith / rateWithout, Median(ratios));
    std::printf("  the evidence's cost a cycle    %10.2f us\n", (1.0 / rateWith - 1.0 / rateWithout) * 1e6);
    std::printf("  samples read after             %10.3f %%\n",
                100.0 * static_cast<double>(evidence.ReadsAfter()) / static_cast<double>(withCycles));
    return 0;
}
