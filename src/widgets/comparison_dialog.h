#pragma once

#include <QDialog>

#include "engine/run_tally.h"

class QCustomPlot;
class QTableWidget;

namespace zarvel {

// Two runs compared: both distributions overlaid in one plot, bars of equal
// width on a logarithmic time axis, A in blue and B in orange, each as the
// share of its own samples, so that runs of different lengths compare; and
// the figures of both in one table with B / A (CompareRuns). Neither tally
// is owned; both must outlive the dialog.
class ComparisonDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kBarsPerOctave = 16;

    ComparisonDialog(const RunTally& a, QString nameA, const RunTally& b, QString nameB,
                     QWidget* parent = nullptr);

    // Draws both runs as they are now.
    void Refresh();

    QCustomPlot& Plot() { return *plot_; }
    QTableWidget& Table() { return *table_; }

private:
    const RunTally& a_;
    const RunTally& b_;
    QString nameA_, nameB_;
    QCustomPlot* plot_ = nullptr;
    QTableWidget* table_ = nullptr;
};

}  // namespace zarvel
