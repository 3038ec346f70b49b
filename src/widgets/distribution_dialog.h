#pragma once

#include <QDialog>
#include <QImage>

#include <memory>

#include "engine/run_tally.h"
#include "engine/sample_histogram.h"
#include "widgets/plot_colours.h"
#include "widgets/view_hooks.h"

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
// The count axis is linear: a bar's height then compares with the others'
// as its number of samples does, and an empty bar has a place. A rare spike
// is a bar a pixel high or less beside the thousands of the usual samples;
// the p99 mark and the Stalls… list tell those.
class DistributionDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kBarsPerOctave = 16;

    DistributionDialog(const RunTally& tally, ViewHooks hooks, QWidget* parent = nullptr);

    // Draws the histogram as it is now, before it returns.
    void Refresh();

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

    const RunTally& tally_;
    const SampleHistogram& histogram_;  // the tally's
    ViewHooks hooks_;
    QCustomPlot* plot_ = nullptr;
    QCPTextElement* title_ = nullptr;
    QCPTextElement* context_ = nullptr;
    QCPGraph* bars_ = nullptr;
    QCPItemStraightLine* medianLine_ = nullptr;
    QCPItemStraightLine* p99Line_ = nullptr;
    QCPItemText* medianLabel_ = nullptr;
    QCPItemText* p99Label_ = nullptr;
    QCPItemText* empty_ = nullptr;
    std::vector<HistogramBar> shown_;
};

}  // namespace zarvel
