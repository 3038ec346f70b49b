// The measurement floor: a test file written as 128,000 writes of 16 bytes
// through our channel against the same 2,048,000 bytes in one write, both
// timed from before the open to after the close, in the same directory; and
// the channel with buffers of 64 KiB to 4 MiB, to weigh a buffer that stays in
// the core's cache against fewer hand-overs to the system. The variants take
// turns, round by round.
//   write_bench [directory]   (default: the current directory)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/test_files.h"
#include "median.h"

int main(int argc, char** argv) {
    using namespace zarvel;
    const std::filesystem::path directory = argc > 1 ? argv[1] : ".";
    const std::filesystem::path path = directory / "zarvel-bench.raw";
    TestFolder folder;
    if (auto folderError = folder.Open(directory)) {
        std::fprintf(stderr, "%s\n", FolderErrorMessage(*folderError).c_str());
        return 1;
    }
    const std::int32_t writes = *WriteCount("2000");
    const std::string whole(static_cast<std::size_t>(writes) * kChunkBytes, 'a');
    const int rounds = 400;

    struct Sized {
        std::size_t bytes;
        std::unique_ptr<FileChannel> channel;  // as a run keeps it
        std::vector<double> ms;
    };
    std::vector<Sized> sized;
    for (std::size_t kib : {64, 128, 256, 512, 1024, 2048, 4096}) {
        sized.push_back({kib * 1024, std::make_unique<FileChannel>(kib * 1024), {}});
        sized.back().channel->Prepare();
    }
    FileChannel channel;  // the size a run uses
    channel.Prepare();
    std::vector<double> chunked;
    std::vector<double> single;
    for (int round = 0; round < rounds; ++round) {
        ::unlink(path.c_str());
        chunked.push_back(Milliseconds([&] {
            if (auto error = WriteTestFile(channel, folder, path.filename().native(), writes))
                std::fprintf(stderr, "%s\n", error->Message().c_str());
        }));
        ::unlink(path.c_str());
        single.push_back(Milliseconds([&] {
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0 || ::write(fd, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
                std::perror("single write");
            }
            if (fd >= 0) ::close(fd);
        }));
        for (std::size_t i = 0; i < sized.size(); ++i) {
            Sized& size = sized[(i + static_cast<std::size_t>(round)) % sized.size()];
            ::unlink(path.c_str());
            size.ms.push_back(Milliseconds([&] {
                if (auto error = WriteTestFile(*size.channel, folder, path.filename().native(), writes))
                    std::fprintf(stderr, "%s\n", error->Message().c_str());
            }));
        }
    }
    ::unlink(path.c_str());

    double chunkedMs = Median(chunked);
    double singleMs = Median(single);
    std::printf("floor: %d writes of 16 bytes vs one write of %zu bytes, in %s, %d rounds\n", writes,
                whole.size(), directory.c_str(), rounds);
    std::printf("  WriteTestFile median %.3f ms (buffer %zu KiB)\n", chunkedMs,
                FileChannel::kBufferSize / 1024);
    std::printf("  one write     median %.3f ms\n", singleMs);
    std::printf("  ratio         %.2f\n", chunkedMs / singleMs);
    std::printf("  buffer size   median ms   over one write\n");
    for (const Sized& size : sized) {
        std::printf("  %7zu KiB   %9.3f   %.2f\n", size.bytes / 1024, Median(size.ms),
                    Median(size.ms) / singleMs);
    }
    return 0;
}
