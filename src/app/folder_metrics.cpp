#include "app/folder_metrics.h"

#include <algorithm>
#include <cerrno>

namespace zarvel {

std::string_view ProbeErrorWord(ProbeErrorKind kind) {
    switch (kind) {
        case ProbeErrorKind::Folder:
            return "folder";
        case ProbeErrorKind::Lock:
            return "lock";
        case ProbeErrorKind::Full:
            return "full";
        case ProbeErrorKind::ReadOnly:
            return "read_only";
        case ProbeErrorKind::File:
            return "file";
    }
    return "file";
}

ProbeErrorKind ProbeErrorKindOf(const RunError& error) {
    switch (error.kind) {
        case RunErrorKind::Folder:
            return ProbeErrorKind::Folder;
        case RunErrorKind::Lock:
            return ProbeErrorKind::Lock;
        case RunErrorKind::Reserve:  // the file system is all but full
            return ProbeErrorKind::Full;
        case RunErrorKind::TestFile:
            switch (error.errorNumber) {
                case ENOSPC:
                case EDQUOT:
                case EFBIG:
                    return ProbeErrorKind::Full;
                case EROFS:
                    return ProbeErrorKind::ReadOnly;
                default:
                    return ProbeErrorKind::File;
            }
        case RunErrorKind::Setting:
        case RunErrorKind::Log:
        case RunErrorKind::Clock:
            return ProbeErrorKind::File;
    }
    return ProbeErrorKind::File;
}

std::string_view StallCauseWord(StallCause cause) {
    switch (cause) {
        case StallCause::Working:
            return "working";
        case StallCause::WaitingForCpu:
            return "waiting_for_cpu";
        case StallCause::Asleep:
            return "asleep";
        case StallCause::Unexplained:
            return "unexplained";
        case StallCause::NotToldApart:
            return "not_told_apart";
        case StallCause::NotMeasured:
            return "not_measured";
    }
    return "not_measured";
}

const std::array<double, FolderMetrics::kBounds>& FolderMetrics::Bounds() {
    static const std::array<double, kBounds> bounds = [] {
        std::array<double, kBounds> made{};
        double bound = 25e-6;
        for (double& each : made) {
            each = bound;
            bound *= 2;
        }
        return made;
    }();
    return bounds;
}

void FolderMetrics::Observe(double seconds) {
    const std::array<double, kBounds>& bounds = Bounds();
    // The first bound at or above the sample: a bucket holds what is less than or equal to its bound.
    const auto bucket =
        static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin());
    Bump(buckets_[bucket]);
    native_.Observe(seconds);
    sum_.store(sum_.load(std::memory_order_relaxed) + seconds, std::memory_order_relaxed);
    lastSample_.store(seconds, std::memory_order_relaxed);
    samples_.store(samples_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void FolderMetrics::CountStall(StallCause cause, SleepReason reason) {
    if (cause != StallCause::Asleep) {
        Bump(stalls_[static_cast<std::size_t>(cause)]);
        return;
    }
    if (reason == SleepReason::None) reason = SleepReason::Unexplained;
    Bump(asleep_[static_cast<std::size_t>(reason)]);
}

FolderMetrics::Reading FolderMetrics::Read(Clock::time_point now) const {
    Reading reading;
    // The count before the buckets: a sample that comes in between is in
    // the buckets and not yet in the count, never the other way round.
    reading.samples = samples_.load(std::memory_order_acquire);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        running += buckets_[i].load(std::memory_order_relaxed);
        reading.cumulative[i] = running;
    }
    reading.sum = sum_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < kStallCauses; ++i)
        reading.stalls[i] = stalls_[i].load(std::memory_order_relaxed);
    std::uint64_t asleep = 0;
    for (std::size_t i = 0; i < kSleepReasons; ++i) {
        reading.asleep[i] = asleep_[i].load(std::memory_order_relaxed);
        asleep += reading.asleep[i];
    }
    reading.stalls[static_cast<std::size_t>(StallCause::Asleep)] = asleep;
    reading.slowDeletes = slowDeletes_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < kProbeErrorKinds; ++i)
        reading.errors[i] = errors_[i].load(std::memory_order_relaxed);
    reading.lastSample = lastSample_.load(std::memory_order_relaxed);
    reading.inProgress = inProgress_.SecondsAt(now);
    return reading;
}

}  // namespace zarvel
