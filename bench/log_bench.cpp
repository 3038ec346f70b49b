// The cost of logging a sample: SampleLog::Add for 1,000,000 records, its
// writes included, to a log in the given folder.
//   log_bench [directory]   (default: the current directory)
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "median.h"
#include "report/sample_log.h"

int main(int argc, char** argv) {
    using namespace zarvel;
    const std::filesystem::path directory = argc > 1 ? argv[1] : ".";
    const std::filesystem::path path = directory / "zarvel-bench-log.csv";
    const long long records = 1000000;
    const int rounds = 5;

    SampleRecord record;
    record.sample.stamp.when = std::chrono::system_clock::now();
    record.sample.stamp.run = 1;
    record.sample.seconds = 0.0123f;
    record.sample.stamp.sizeKilobytes = 2000;
    record.folder = std::filesystem::absolute(directory).lexically_normal();

    std::vector<double> nanosecondsPerAdd;
    for (int round = 0; round < rounds; ++round) {
        ::unlink(path.c_str());
        SampleLog log;
        if (auto openError = log.Open(path)) {
            std::fprintf(stderr, "%s\n", openError->c_str());
            return 1;
        }
        const double milliseconds = Milliseconds([&] {
            for (long long number = 1; number <= records; ++number) {
                record.sample.stamp.number = number;
                record.sample.stamp.when += std::chrono::milliseconds(3);
                record.sample.seconds += 1e-6f;
                if (auto addError = log.Add(record)) std::fprintf(stderr, "%s\n", addError->c_str());
            }
            if (auto flushError = log.Flush()) std::fprintf(stderr, "%s\n", flushError->c_str());
        });
        nanosecondsPerAdd.push_back(milliseconds * 1e6 / static_cast<double>(records));
    }
    ::unlink(path.c_str());

    std::printf("log: %lld samples through SampleLog::Add into %s, %d rounds\n", records, directory.c_str(),
                rounds);
    for (double ns : nanosecondsPerAdd) std::printf("  mean %.0f ns per sample\n", ns);
    std::printf("  median of the means %.0f ns per sample\n", Median(nanosecondsPerAdd));
    return 0;
}
