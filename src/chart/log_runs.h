#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "chart/run_summary.h"
#include "engine/tally/run_tally.h"
#include "report/log_reader.h"

namespace zarvel {

// The runs of a log as the review draws them: each run's samples judged
// against that run's reference as they come, as the run itself judged them,
// with the stall floor given, into a tally and a summary of its own. Hand it
// to LogReader::ReadSome.
class LogRuns : public LogSink {
public:
    explicit LogRuns(double stallFloor = kDefaultStallFloor) : stallFloor_(stallFloor) {}

    struct Run {
        RunTally tally;
        RunSummary summary;
    };

    void BeginRun(const LogRun& run, std::size_t index) override;
    void Take(const SampleRecord& record) override;

    // The runs in the order of the log, as LogReader::Runs has them; each
    // stays where it is while more are read.
    std::size_t Size() const { return runs_.size(); }
    const Run& At(std::size_t index) const { return *runs_[index]; }

private:
    std::vector<std::unique_ptr<Run>> runs_;
    Run* current_ = nullptr;
    double stallFloor_;
};

}  // namespace zarvel
