/*
 * Reads a thread's clocks and scheduler wait, and splits a timed sample by them. ParseSchedStat
 * checks the schedstat line, and OwnThreadStatistics keeps that file open and rereads it beside
 * the monotonic and thread CPU clocks. SplitClock takes one ThreadTimes with Before and one with
 * After through the ThreadStatistics it owns, and the static SplitOf turns the pair and the sample
 * into a SampleSplit.
 */
#include "measure/thread_times.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include "base/clock.h"

namespace zarvel {
namespace {

// One unsigned decimal number at `at`, then blanks; false when there is none.
bool TakeNumber(std::string_view text, std::size_t& at, std::int64_t& value) {
    const char* first = text.data() + at;
    const char* last = text.data() + text.size();
    // Only a digit may start a number, because from_chars would take a minus sign; a value beyond
    // int64 fails with an error.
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
    // Exactly one space may sit between the numbers, and after the third only a newline or
    // nothing: "5 7 2\n" gives run 5, wait 7 and 2 slices, while "5  7 2" or "5 7" gives nullopt.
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
    // The open is retried while a signal interrupts it; any other failure leaves fd_ negative, and
    // WaitNanoseconds then returns nullopt.
    do {
        fd_ = ::open(schedStatPath, O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
}

OwnThreadStatistics::~OwnThreadStatistics() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t OwnThreadStatistics::NowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t OwnThreadStatistics::CpuNanoseconds() {
    struct timespec time {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return Nanoseconds(time);
}

std::optional<std::int64_t> OwnThreadStatistics::WaitNanoseconds() {
    if (fd_ < 0) return std::nullopt;
    // Three numbers of up to 20 digits: the whole line fits.
    std::array<char, 96> line{};
    ssize_t count;
    do {
        // pread at offset 0 rereads the file from its start on each call with no seek; an empty or
        // failed read gives nullopt.
        count = ::pread(fd_, line.data(), line.size(), 0);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return std::nullopt;
    const std::optional<SchedStat> stat = ParseSchedStat({line.data(), static_cast<std::size_t>(count)});
    if (!stat) return std::nullopt;
    return stat->waitNanoseconds;
}

SplitClock::SplitClock() : SplitClock(std::make_unique<OwnThreadStatistics>()) {}

SplitClock::SplitClock(std::unique_ptr<ThreadStatistics> statistics) : statistics_(std::move(statistics)) {}

ThreadTimes SplitClock::Before() {
    ThreadTimes times;
    const std::optional<std::int64_t> wait = statistics_->WaitNanoseconds();
    times.at = statistics_->NowNanoseconds();
    times.cpu = statistics_->CpuNanoseconds();
    times.wait = wait.value_or(0);
    times.waitKnown = wait.has_value();
    return times;
}

ThreadTimes SplitClock::After() {
    ThreadTimes times;
    times.cpu = statistics_->CpuNanoseconds();
    times.at = statistics_->NowNanoseconds();
    const std::optional<std::int64_t> wait = statistics_->WaitNanoseconds();
    times.wait = wait.value_or(0);
    times.waitKnown = wait.has_value();
    return times;
}

SampleSplit SplitClock::SplitOf(const ThreadTimes& before, const ThreadTimes& after, Sample seconds) {
    const double sample = std::max(0.0, static_cast<double>(seconds));
    // Each difference is clamped at 0, so a counter that reads lower after than before counts as
    // no time, and a negative sample counts as 0.
    const double cpu = static_cast<double>(std::max<std::int64_t>(0, after.cpu - before.cpu)) * 1e-9;
    SampleSplit split;
    if (!before.waitKnown || !after.waitKnown) {
        split.kind = SplitKind::WorkingOnly;
        split.working = static_cast<float>(std::min(cpu, sample));
        return split;
    }
    const double span = static_cast<double>(std::max<std::int64_t>(0, after.at - before.at)) * 1e-9;
    const double wait = static_cast<double>(std::max<std::int64_t>(0, after.wait - before.wait)) * 1e-9;
    // Worked example: sample 0.010 s, span 0.012, cpu 0.004 and wait 0.003 give asleep 0.005,
    // working min(0.004, 0.005) = 0.004 and waiting 0.001. The measured wait enters only through
    // asleep, and because working never exceeds sample - asleep, the three parts add up to the
    // sample.
    const double asleep = std::clamp(span - cpu - wait, 0.0, sample);
    const double working = std::min(cpu, sample - asleep);
    split.kind = SplitKind::Full;
    split.asleep = static_cast<float>(asleep);
    split.working = static_cast<float>(working);
    split.waiting = static_cast<float>(std::max(0.0, sample - asleep - working));
    return split;
}

}  // namespace zarvel
