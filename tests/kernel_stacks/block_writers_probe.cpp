// The kernel's account of who wrote (--kernel-stacks' BlockWriters) for
// block_writers_test.py, as root: it loads the kernel program for the disks
// of FOLDER and answers one line to each line of its standard input:
//
//   mark                      "marked": the window starts now
//   write direct|buffered N   "wrote": N bytes (whole MiB) of its own into
//                             FOLDER/own.raw, direct with O_DIRECT and fsync,
//                             buffered with neither
//   account                   the account since the mark, as one line of JSON
//
// Before them it says "lacks: ..." for each thing this kernel lacks, then
// "ready PID"; where the program cannot load, "refused: ..." and exit 3.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/files/file_system.h"
#include "engine/kernel_stacks/block_writers.h"
#include "engine/kernel_stacks/kernel_stacks.h"
#include "engine/machine/system_evidence.h"

namespace {

using std::chrono::system_clock;

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool WriteOwn(const std::filesystem::path& folder, bool direct, long long mebibytes) {
    constexpr std::size_t kMiB = 1 << 20;
    const int fd = open((folder / "own.raw").c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (direct ? O_DIRECT : 0), 0600);
    if (fd < 0) return false;
    void* block = nullptr;
    if (posix_memalign(&block, 4096, kMiB) != 0) {
        close(fd);
        return false;
    }
    std::memset(block, 0x5a, kMiB);
    bool ok = true;
    for (long long i = 0; i < mebibytes && ok; ++i) ok = write(fd, block, kMiB) == static_cast<ssize_t>(kMiB);
    if (direct) ok = ok && fsync(fd) == 0;
    std::free(block);
    return close(fd) == 0 && ok;
}

std::string AccountJson(const zarvel::BlockWriters& writers, system_clock::time_point from) {
    const system_clock::time_point to = system_clock::now();
    const std::optional<zarvel::BlockAccount> account = writers.Account(from, to);
    const std::optional<zarvel::OtherWriters> others = writers.Around(from, to);
    if (!account || !others) return "null";
    std::ostringstream out;
    out << "{\"all_bytes\":" << account->allBytes << ",\"own_bytes\":" << account->ownBytes
        << ",\"writers\":[";
    for (std::size_t i = 0; i < account->writers.size(); ++i) {
        const zarvel::BlockWriter& w = account->writers[i];
        out << (i ? "," : "") << "{\"pid\":" << w.pid << ",\"command\":" << Quoted(w.command)
            << ",\"bytes\":" << w.bytes << ",\"requests\":" << w.requests
            << ",\"device_seconds\":" << w.deviceSeconds << ",\"flushed_bytes\":" << w.flushedBytes << "}";
    }
    out << "],\"others\":{\"source\":" << Quoted(zarvel::SourceName(others->source)) << ",\"writers\":[";
    for (std::size_t i = 0; i < others->writers.size(); ++i) {
        const zarvel::OtherWriter& w = others->writers[i];
        out << (i ? "," : "") << "{\"pid\":" << w.pid << ",\"command\":" << Quoted(w.command)
            << ",\"write_bytes\":" << w.writeBytes << ",\"share\":" << w.share << "}";
    }
    out << "]}}";
    return out.str();
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: block_writers_probe FOLDER\n");
        return 2;
    }
    std::cout.imbue(std::locale::classic());
    const std::filesystem::path folder = argv[1];
    const zarvel::FileSystemLookup lookup = zarvel::FindFileSystem(folder);
    if (!lookup.fileSystem || !lookup.fileSystem->device) {
        std::fprintf(stderr, "block_writers_probe: %s is on no block device: %s\n", argv[1],
                     lookup.FullText().c_str());
        return 2;
    }
    const std::vector<zarvel::DiskNumber> disks =
        zarvel::DiskNumbersOf(zarvel::DisksUnder("/sys/class/block/" + lookup.fileSystem->device->name));

    std::unique_ptr<zarvel::KernelStacks> stacks = zarvel::MakeKernelStacks();
    if (const std::optional<std::string> refused = stacks->Start()) {
        std::cout << "refused: " << *refused << std::endl;
        return 3;
    }
    const std::shared_ptr<zarvel::BlockWriters> writers = stacks->Writers();
    writers->SetDisks(disks);
    for (const std::string& lack : writers->Lacking()) std::cout << "lacks: " << lack << "\n";
    std::cout << "ready " << getpid() << std::endl;

    system_clock::time_point mark = system_clock::now();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, how;
        long long mebibytes = 0;
        words >> command;
        if (command == "mark") {
            mark = system_clock::now();
            std::cout << "marked" << std::endl;
        } else if (command == "write" && (words >> how >> mebibytes) &&
                   (how == "direct" || how == "buffered")) {
            std::cout << (WriteOwn(folder, how == "direct", mebibytes) ? "wrote" : "not written")
                      << std::endl;
        } else if (command == "account") {
            std::cout << AccountJson(*writers, mark) << std::endl;
        } else {
            std::cout << "unknown: " << line << std::endl;
        }
    }
    return 0;
}
