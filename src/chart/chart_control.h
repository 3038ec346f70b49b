#pragma once

#include <qcustomplot.h>
#include <QImage>
#include <QPointer>

#include <memory>
#include <string>

#include "chart/chart_rows.h"

class QMimeData;

namespace zarvel {

// The window's font: "MS Sans Serif" as the window was designed with, the
// system's sans serif where it is missing.
QFont DesignFont(int pointSize = 8);

// Our chart control: the rows of one series, drawn as a line with the newest
// sample at the right-hand end, the row labels along the bottom, the values in
// seconds up the side and the footnote underneath.
class ChartControl : public QCustomPlot {
    Q_OBJECT

public:
    explicit ChartControl(QWidget* parent = nullptr);

    ChartRows& Rows() { return rows_; }
    const ChartRows& Rows() const { return rows_; }

    // Draws the rows as they are now, before it returns.
    void Refresh();

    // Sets the footnote and copies the chart to the clipboard, in that order.
    void StoreChart(const std::string& comment);

    // The chart with its footnote as a picture at `scale` times its size on
    // screen, and the clipboard's content: that picture at twice the screen's
    // scale and the rows as text.
    QImage Picture(double scale);
    std::unique_ptr<QMimeData> ClipboardData();
    void CopyToClipboard();

private:
    void SyncPlot();

    ChartRows rows_;
    QCPGraph* graph_ = nullptr;
    QCPTextElement* footnote_ = nullptr;
    unsigned long long drawnRevision_ = ~0ULL;
    std::string drawnFootnote_;
};

}  // namespace zarvel
