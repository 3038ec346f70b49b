#pragma once

#include <QDialog>
#include <QImage>

#include <memory>

#include "engine/tally/run_tally.h"
#include "engine/tally/sample_histogram.h"
#include "widgets/plot_colours.h"
#include "widgets/view_hooks.h"

class QCheckBox;
class QCPGraph;
class QCPItemStraightLine;
class QCPItemText;
class QCPTextElement;
class QCustomPlot;
class QMimeData;

namespace zarvel {

// Distribution…: the run's histogram since Start as bars on a logarithmic
// time axis, kBarsPerOctave bars an octave, with the median and p99 marked;
// Copy puts the picture and the bars as text on the clipboard, Save picture…
// the picture in a PNG file. One window, not modal; the main window
// refreshes it at its pumps.
//
// The count axis is logarithmic by default, from half a sample, so that a
// single slow sample among thousands is a bar a dozen pixels or more tall;
// "Logarithmic counts" off makes it linear, where heights compare
// as the counts do. On either axis a bar with a sample is never drawn less
// than kLeastBarPixels tall: a second graph, "LeastBars", lifts the short
// ones to that height once the plot is laid out.
class DistributionDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kBarsPerOctave = 16;
    static constexpr double kLeastBarPixels = 4.0;
    // The logarithmic count axis' lower bound, below a count of 1.
    static constexpr double kLeastCount = 0.5;

    DistributionDialog(const RunTally& tally, ViewHooks hooks, QWidget* parent = nullptr);

    // Draws the histogram as it is now, before it returns.
    void Refresh();

    // The check box's choice; the axis and the picture follow it at once.
    void SetLogarithmicCounts(bool logarithmic);
    bool LogarithmicCounts() const;

    // "Distribution of the write times since Start · 7,341 samples · median
    // 306 µs · p99 512 µs"; "No samples yet".
    QString Title() const;

    // The plot as it shows now, dark on white whatever the palette, at twice
    // the screen's scale; on screen it follows the window's palette.
    QImage Picture();
    std::unique_ptr<QMimeData> ClipboardData();
    void Copy();
    void SavePicture();

    QCustomPlot& Plot() { return *plot_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    // On screen from the palette, dark on white in the picture.
    void ApplyColours(const PlotColours& colours);
    // The count axis as the check box has it.
    void ShowCountScale();
    // Lifts the bars under kLeastBarPixels, from the laid out axis.
    void LiftShortBars();
    // Puts the median's and the p99's labels each on the side of its line
    // that keeps it on the plot and off the other line, from the laid out axis.
    void PlaceMarkLabels();

    const RunTally& tally_;
    const SampleHistogram& histogram_;  // the tally's
    ViewHooks hooks_;
    QCustomPlot* plot_ = nullptr;
    QCPTextElement* title_ = nullptr;
    QCPTextElement* context_ = nullptr;
    QCPGraph* bars_ = nullptr;
    QCPGraph* leastBars_ = nullptr;
    QCheckBox* logarithmic_ = nullptr;
    QCPItemStraightLine* medianLine_ = nullptr;
    QCPItemStraightLine* p99Line_ = nullptr;
    QCPItemText* medianLabel_ = nullptr;
    QCPItemText* p99Label_ = nullptr;
    QCPItemText* empty_ = nullptr;
    std::vector<HistogramBar> shown_;
};

}  // namespace zarvel
