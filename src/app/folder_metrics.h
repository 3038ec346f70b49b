#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/native_histogram.h"
#include "base/clock.h"
#include "engine/file_in_progress.h"
#include "engine/run_outcome.h"
#include "engine/tally/sleep_reason.h"
#include "engine/tally/stall_watch.h"

namespace zarvel {

// What went wrong in a probed folder, the `kind` of zarvel_errors_total.
enum class ProbeErrorKind : std::uint8_t {
    Folder,    // the folder could not be opened, or was removed or moved
    Lock,      // its lock could not be taken (another Zarvel), or was lost
    Full,      // no room left: ENOSPC, EDQUOT, EFBIG
    ReadOnly,  // EROFS
    File,      // any other failure of a test file, or of the clock
};
inline constexpr std::size_t kProbeErrorKinds = 5;

// The kind a run's error is counted as: a test file's by its errno.
ProbeErrorKind ProbeErrorKindOf(const RunError& error);

// "folder", "lock", "full", "read_only", "file".
std::string_view ProbeErrorWord(ProbeErrorKind kind);

// A stall cause as a label value: "working", "waiting_for_cpu", "asleep",
// "unexplained", "not_told_apart", "not_measured".
std::string_view StallCauseWord(StallCause cause);

// One probed folder's figures. The cycles' thread alone writes them, the
// scrapes only read: every value is an atomic, written with plain stores (one
// writer needs no read-modify-write), so neither side ever waits for the
// other.
class FolderMetrics {
public:
    struct Labels {
        std::string folder;
        std::string device;  // "vda", "sda1", "tmpfs", "server:/export"
        std::string fstype;  // "ext4", "tmpfs", "fuse"
    };

    // The histogram's upper bounds in seconds: 25 µs doubling to 26.2 s, and
    // +Inf after them.
    static constexpr std::size_t kBounds = 21;
    static const std::array<double, kBounds>& Bounds();

    // What a scrape reads at one moment.
    struct Reading {
        std::array<std::uint64_t, kBounds + 1> cumulative{};  // the last one is +Inf's: every sample
        double sum = 0;
        std::uint64_t samples = 0;
        // The stalls by cause; the asleep ones are the sum of `asleep`, read
        // once, so that the two never disagree.
        std::array<std::uint64_t, kStallCauses> stalls{};
        std::array<std::uint64_t, kSleepReasons> asleep{};  // by SleepReason; None's stays 0
        std::uint64_t slowDeletes = 0;
        std::array<std::uint64_t, kProbeErrorKinds> errors{};
        double lastSample = 0;
        double inProgress = 0;
    };

    explicit FolderMetrics(Labels labels) : labels_(std::move(labels)) {}
    FolderMetrics(const FolderMetrics&) = delete;
    FolderMetrics& operator=(const FolderMetrics&) = delete;

    const Labels& Names() const { return labels_; }

    // The cycles' side.
    void Observe(double seconds);
    // An asleep stall is counted by its reason (None, which the tally never
    // gives one, as unexplained); any other by its cause alone.
    void CountStall(StallCause cause, SleepReason reason = SleepReason::None);
    void CountSlowDelete() { Bump(slowDeletes_); }
    void CountError(ProbeErrorKind kind) { Bump(errors_[static_cast<std::size_t>(kind)]); }
    FileInProgress& InProgress() { return inProgress_; }

    // The samples' native histogram, read apart from Read's figures (a
    // scrape in protobuf takes both; a scrape in text only the others).
    const NativeHistogram& Native() const { return native_; }

    // The scrapes' side.
    Reading Read(Clock::time_point now) const;

private:
    static void Bump(std::atomic<std::uint64_t>& counter) {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    Labels labels_;
    std::array<std::atomic<std::uint64_t>, kBounds + 1> buckets_{};  // not cumulative
    std::atomic<double> sum_{0};
    std::atomic<std::uint64_t> samples_{0};
    std::array<std::atomic<std::uint64_t>, kStallCauses> stalls_{};  // Asleep's unused: see asleep_
    std::array<std::atomic<std::uint64_t>, kSleepReasons> asleep_{};
    std::atomic<std::uint64_t> slowDeletes_{0};
    std::array<std::atomic<std::uint64_t>, kProbeErrorKinds> errors_{};
    std::atomic<double> lastSample_{0};
    FileInProgress inProgress_;
    NativeHistogram native_;

    static_assert(std::atomic<double>::is_always_lock_free);
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

}  // namespace zarvel
