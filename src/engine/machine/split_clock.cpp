#include "engine/machine/split_clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include "base/clock.h"
#include "base/retry.h"

namespace zarvel {
namespace {

// One unsigned decimal number at `at`, then blanks; false when there is none.
bool TakeNumber(std::string_view text, std::size_t& at, std::int64_t& value) {
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    if (first == last || *first < '0' || *first > '9') return false;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{}) return false;
    at = static_cast<std::size_t>(end - text.data());
    return true;
}

std::int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<SchedStat> ParseSchedStat(std::string_view text) {
    SchedStat stat;
    std::size_t at = 0;
    std::int64_t* fields[] = {&stat.runNanoseconds, &stat.waitNanoseconds, &stat.timeslices};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != ' ') return std::nullopt;
            ++at;
        }
        if (!TakeNumber(text, at, *fields[i])) return std::nullopt;
    }
    if (text.substr(at) != "\n" && !text.substr(at).empty()) return std::nullopt;
    return stat;
}

OwnThreadStatistics::OwnThreadStatistics() : OwnThreadStatistics("/proc/thread-self/schedstat") {}

OwnThreadStatistics::OwnThreadStatistics(const char* schedStatPath) {
    fd_ = RetryInterrupted([&] { return ::open(schedStatPath, O_RDONLY | O_CLOEXEC); });
}

OwnThreadStatistics::~OwnThreadStatistics() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t OwnThreadStatistics::NowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::optional<std::int64_t> OwnThreadStatistics::CpuNanoseconds() {
    struct timespec time {};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time) != 0) return std::nullopt;
    return Nanoseconds(time);
}

std::optional<SchedStat> OwnThreadStatistics::SchedStatNow() {
    if (fd_ < 0) return std::nullopt;
    // Three numbers of up to 20 digits: the whole line fits.
    std::array<char, 96> line{};
    const ssize_t count = RetryInterrupted([&] { return ::pread(fd_, line.data(), line.size(), 0); });
    if (count <= 0) return std::nullopt;
    std::optional<SchedStat> stat = ParseSchedStat({line.data(), static_cast<std::size_t>(count)});
    if (!stat || stat->timeslices == 0) return std::nullopt;
    return stat;
}

SplitClock::SplitClock() : SplitClock(std::make_unique<OwnThreadStatistics>()) {}

SplitClock::SplitClock(std::unique_ptr<ThreadStatistics> statistics) : statistics_(std::move(statistics)) {}

namespace {

void TakeSchedStat(ThreadTimes& times, const std::optional<SchedStat>& stat) {
    if (!stat) return;
    times.cpu = stat->runNanoseconds;
    times.wait = stat->waitNanoseconds;
    times.slices = stat->timeslices;
    times.waitKnown = true;
}

}  // namespace

ThreadTimes SplitClock::Read() {
    ThreadTimes times;
    const std::optional<SchedStat> stat = statistics_->SchedStatNow();
    times.at = statistics_->NowNanoseconds();
    TakeSchedStat(times, stat);
    if (!stat) {
        const std::optional<std::int64_t> cpu = statistics_->CpuNanoseconds();
        times.cpu = cpu.value_or(0);
        times.cpuKnown = cpu.has_value();
    }
    return times;
}

SampleSplit SplitClock::SplitOf(const ThreadTimes& before, const ThreadTimes& after, Sample seconds) {
    const double sample = std::max(0.0, static_cast<double>(seconds));
    const double cpu = static_cast<double>(std::max<std::int64_t>(0, after.cpu - before.cpu)) * 1e-9;
    SampleSplit split;
    if (!before.cpuKnown || !after.cpuKnown) return split;  // not measured
    if (!before.waitKnown || !after.waitKnown) {
        split.kind = SplitKind::WorkingOnly;
        split.working = static_cast<float>(std::min(cpu, sample));
        return split;
    }
    split.kind = SplitKind::Full;
    if (after.slices == before.slices) {
        // The thread never got a CPU back, so it never left it.
        split.working = static_cast<float>(sample);
        return split;
    }
    const double span = static_cast<double>(std::max<std::int64_t>(0, after.at - before.at)) * 1e-9;
    const double wait = static_cast<double>(std::max<std::int64_t>(0, after.wait - before.wait)) * 1e-9;
    const double outside = std::max(0.0, span - sample);
    const double waiting = std::clamp(wait - outside, 0.0, sample);
    const double working = std::min(cpu, sample - waiting);
    split.waiting = static_cast<float>(waiting);
    split.working = static_cast<float>(working);
    split.asleep = static_cast<float>(std::max(0.0, sample - waiting - working));
    return split;
}

}  // namespace zarvel
