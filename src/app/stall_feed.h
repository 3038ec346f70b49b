#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/other_writers.h"
#include "engine/judged_sample.h"

namespace zarvel {

// The probe's last stalls, for GET /stalls (--serve-stalls): the measuring
// thread adds each stall as it is judged, outside the timed interval, and
// the HTTP server's thread reads them. Add copies what it keeps under the
// mutex (the evidence and the others are shared and never change), and the
// server builds its text from its own copy, so neither waits on the other's
// work.
class StallFeed {
public:
    static constexpr std::size_t kKept = 100;

    // A stall of the probe's sample in `folder`; the oldest leaves past kKept.
    void Add(const std::string& folder, const JudgedSample& stall);

    // The stalls, the oldest first, as one JSON object with its '\n':
    // {"stalls": [{"folder", "time", "seconds", "times_reference", "cause",
    // "reason", "evidence", "others"}], "kept": 100} with the time as the log
    // writes it, "reason" and "evidence" null for a stall that is not
    // asleep, and "others" null for one that carries none, else {"from",
    // "to", "writers": [{"pid", "command", "unit", "write_bytes", "share"}],
    // "stuck": [{"pid", "command", "wchan"}], "not_read", "source"}.
    std::string Text() const;

private:
    struct Kept {
        std::shared_ptr<const std::string> folder;
        std::chrono::system_clock::time_point when;
        Sample seconds = 0;
        double timesReference = 0;
        StallCause cause = StallCause::NotMeasured;
        SleepReason reason = SleepReason::None;
        std::shared_ptr<const std::string> evidence;
        std::shared_ptr<const OtherWriters> others;
    };

    mutable std::mutex mutex_;
    std::deque<Kept> kept_;
    // The folders' names, made once each; the measuring thread's alone.
    std::deque<std::shared_ptr<const std::string>> folders_;
};

}  // namespace zarvel
