// How fast LogReader reads a log: 10,000,000 lines (about 750 MB) written by
// SampleLog into the given folder, the same compressed with libzstd, each
// read whole three times; the medians in MB/s of the file and lines a
// second, then once more through the terminal summary's tally. The files
// were just written, so this reads from the page cache: the parsing's speed,
// not the disk's. Both files are removed at the end.
//   log_read_bench [folder] [lines]   (default: /var/tmp, 10000000)
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/tally/run_tally.h"
#include "median.h"
#include "report/log_reader.h"
#include "report/sample_log.h"

namespace {

using namespace zarvel;

class CountingSink : public LogSink {
public:
    void Take(const SampleRecord& record) override {
        ++count;
        sum += record.sample.seconds;
    }
    long long count = 0;
    double sum = 0;
};

class TallySink : public LogSink {
public:
    void Take(const SampleRecord& record) override { (void)tally.Judge(record.sample); }
    RunTally tally;
};

bool WriteLog(const std::filesystem::path& path, long long lines, const std::filesystem::path& folder) {
    SampleLog log;
    if (auto openError = log.Open(path)) {
        std::fprintf(stderr, "%s\n", openError->c_str());
        return false;
    }
    SampleRecord record;
    record.folder = folder;
    record.sample.stamp.when = std::chrono::system_clock::now();
    record.sample.stamp.run = 1;
    record.sample.stamp.sizeKilobytes = 2000;
    std::uint32_t noise = 12345;
    for (long long number = 1; number <= lines; ++number) {
        noise = noise * 1664525u + 1013904223u;
        record.sample.stamp.number = number;
        record.sample.stamp.when += std::chrono::microseconds(300);
        record.sample.seconds = 0.00025f + static_cast<float>(noise >> 16) * 1e-9f;
        record.sample.stamp.split = {record.sample.seconds * 0.9f, 0.00001f,
                                     record.sample.seconds * 0.1f - 0.00001f, SplitKind::Full};
        if (auto addError = log.Add(record)) {
            std::fprintf(stderr, "%s\n", addError->c_str());
            return false;
        }
    }
    if (auto closeError = log.Close()) {
        std::fprintf(stderr, "%s\n", closeError->c_str());
        return false;
    }
    return true;
}

bool Compress(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (!in || !out) return false;
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, 2);
    std::vector<char> input(ZSTD_CStreamInSize()), output(ZSTD_CStreamOutSize());
    bool done = false;
    while (!done) {
        const std::size_t read = std::fread(input.data(), 1, input.size(), in);
        done = read < input.size();
        ZSTD_inBuffer buffer{input.data(), read, 0};
        bool finished = false;
        while (!finished) {
            ZSTD_outBuffer into{output.data(), output.size(), 0};
            const std::size_t left =
                ZSTD_compressStream2(context, &into, &buffer, done ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) return false;
            std::fwrite(output.data(), 1, into.pos, out);
            finished = done ? left == 0 : buffer.pos == buffer.size;
        }
    }
    ZSTD_freeCCtx(context);
    std::fclose(in);
    return std::fclose(out) == 0;
}

// Seconds to read `path` whole into `sink`; negative on an error.
double ReadWhole(const std::filesystem::path& path, LogSink& sink, long long& lines) {
    LogReader reader;
    const auto start = std::chrono::steady_clock::now();
    if (auto openError = reader.Open(path)) {
        std::fprintf(stderr, "%s\n", openError->c_str());
        return -1;
    }
    while (!reader.AtEnd()) {
        if (auto readError = reader.ReadSome(sink)) {
            std::fprintf(stderr, "%s\n", readError->c_str());
            return -1;
        }
    }
    if (auto finishError = reader.Finish(sink)) {
        std::fprintf(stderr, "%s\n", finishError->c_str());
        return -1;
    }
    lines = reader.Samples();
    if (reader.BadLines() > 0) std::fprintf(stderr, "%lld bad lines\n", reader.BadLines());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "/var/tmp";
    const long long lines = argc > 2 ? std::atoll(argv[2]) : 10'000'000;
    const std::filesystem::path csv = folder / ("zarvel-bench-read-" + std::to_string(::getpid()) + ".csv");
    std::filesystem::path zst = csv;
    zst += ".zst";
    const auto removeBoth = [&] {
        std::error_code ignored;
        std::filesystem::remove(csv, ignored);
        std::filesystem::remove(zst, ignored);
    };
    if (!WriteLog(csv, lines, std::filesystem::absolute(folder).lexically_normal()) || !Compress(csv, zst)) {
        std::fprintf(stderr, "could not write the logs in %s\n", folder.c_str());
        removeBoth();
        return 1;
    }
    const double csvBytes = static_cast<double>(std::filesystem::file_size(csv));
    const double zstBytes = static_cast<double>(std::filesystem::file_size(zst));
    std::printf("log_read: %lld lines, CSV %.0f MB, zstd %.0f MB, in %s (from the page cache)\n", lines,
                csvBytes / 1e6, zstBytes / 1e6, folder.c_str());

    struct Form {
        const char* name;
        const std::filesystem::path& path;
        double bytes;
    };
    const Form forms[] = {{"CSV", csv, csvBytes}, {".zst", zst, zstBytes}};
    for (const Form& form : forms) {
        std::vector<double> seconds;
        for (int round = 0; round < 3; ++round) {
            CountingSink sink;
            long long read = 0;
            const double taken = ReadWhole(form.path, sink, read);
            if (taken < 0 || read != lines) {
                std::fprintf(stderr, "%s: read %lld of %lld lines\n", form.name, read, lines);
                removeBoth();
                return 1;
            }
            seconds.push_back(taken);
        }
        const double median = Median(seconds);
        std::printf(
            "  %-5s median of 3: %.2f s, %.0f MB/s of the file, %.0f MB/s of CSV, %.2f million lines/s\n",
            form.name, median, form.bytes / 1e6 / median, csvBytes / 1e6 / median,
            static_cast<double>(lines) / 1e6 / median);
    }
    for (const Form& form : forms) {
        TallySink sink;
        long long read = 0;
        const double taken = ReadWhole(form.path, sink, read);
        if (taken < 0) break;
        std::printf("  %-5s with the summary's tally: %.2f s, %.2f million lines/s\n", form.name, taken,
                    static_cast<double>(lines) / 1e6 / taken);
    }
    removeBoth();
    return 0;
}
