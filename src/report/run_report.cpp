#include "report/run_report.h"

#include <algorithm>
#include <utility>

namespace zarvel {

long long RunReport::LargestStalls() const {
    return std::count_if(largest.begin(), largest.end(),
                         [](const JudgedSample& judged) { return judged.IsStall(); });
}

double RunReport::FilesPerSecond() const {
    return facts.wallSeconds > 0 ? static_cast<double>(figures.count) / facts.wallSeconds : 0.0;
}

double RunReport::BytesPerFile() const { return std::max(facts.sizeKilobytes, 0.0) * 1024.0; }

namespace {

void AddDeletes(RunReport& report, const SlowDeletes& deletes) {
    report.deletesTimed = deletes.Timed();
    report.deleteMedian = deletes.Median();
    report.slowDeletes = deletes.Count();
    report.slowDeleteList = deletes.Listed();
    report.slowDeletesNotListed = deletes.NotListed();
}

}  // namespace

RunReport ReportOf(const RunTally& tally, RunFacts facts, bool withStallList) {
    RunReport report;
    report.figures = FiguresOf(tally.Histogram());
    report.stalls = tally.Stalls().Stalls();
    report.stallFloor = tally.StallFloor();
    report.stallsByCause = tally.Stalls().ByCause();
    report.stallsByReason = tally.Stalls().ByReason();
    report.split = tally.Split();
    report.largest = tally.Stalls().Largest();
    report.listedBeyondLargest =
        static_cast<long long>(tally.Stalls().Listed().size()) - report.LargestStalls();
    report.notListed = tally.Stalls().NotListed();
    if (withStallList) {
        const std::vector<JudgedSample>& listed = tally.Stalls().Listed();
        report.stallList.assign(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                     listed.size(), RunReport::kStallList)));
    }
    AddDeletes(report, tally.Deletes());
    report.facts = std::move(facts);
    if (report.figures.count == 0) report.facts.wallSeconds = 0;
    return report;
}

}  // namespace zarvel
