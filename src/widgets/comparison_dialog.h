#pragma once

#include <QDialog>

#include <functional>

#include "engine/tally/run_tally.h"
#include "report/run_report.h"

class QCustomPlot;
class QTableWidget;

namespace zarvel {

// Two runs compared: both distributions overlaid in one plot, bars of equal
// width on a logarithmic time axis, A in blue and B in orange, each as the
// share of its own samples, so that runs of different lengths compare; and
// the figures of both in one table with B / A (CompareRuns), the files and
// bytes a second too where both runs' facts give their wall times, as the
// terminal's comparison has them. The time axis speaks as Distribution…'s
// ("100 µs", "1 ms"). Neither tally is owned; both must outlive the dialog.
class ComparisonDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kBarsPerOctave = 16;

    ComparisonDialog(const RunTally& a, QString nameA, const RunTally& b, QString nameB,
                     QWidget* parent = nullptr);

    // What each run's report is told beside its tally (its size and wall
    // time), asked for at each Refresh; none at first.
    using Facts = std::function<RunFacts()>;
    void SetFacts(Facts a, Facts b);

    // Draws both runs as they are now.
    void Refresh();

    QCustomPlot& Plot() { return *plot_; }
    QTableWidget& Table() { return *table_; }

private:
    const RunTally& a_;
    const RunTally& b_;
    QString nameA_, nameB_;
    Facts factsA_, factsB_;
    QCustomPlot* plot_ = nullptr;
    QTableWidget* table_ = nullptr;
};

}  // namespace zarvel
