#pragma once

#include <qcustomplot.h>
#include <QElapsedTimer>
#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chart/chart_rows.h"

class QMimeData;

namespace zarvel {

// The lines above the plot: the run's figures, and where and how it tests.
struct ChartCaption {
    QString figures;  // "1,234 samples · min 612 µs · median 1.2 ms · p99 4.5 ms · max 9.9 ms"
    QString context;  // "2000 kB test files in /home/me · through the page cache"
    QString span;     // what the chart shows: "the last 301 samples, 14:03:11.9 to 14:03:12.2"
};

// The clipboard target under which a spreadsheet takes the rows as numbers.
inline constexpr char kSpreadsheetMimeType[] = "application/x-openoffice-biff5;windows_formatname=\"Biff5\"";

// Our chart control: the rows of one series, drawn as a line with the newest
// sample at the right-hand end and gaps where rows hold no sample, the row
// labels along the bottom, the times up the side in the unit that fits them,
// the run's figures above and the footnote underneath.
class ChartControl : public QCustomPlot {
    Q_OBJECT

public:
    explicit ChartControl(QWidget* parent = nullptr);

    ChartRows& Rows() { return rows_; }
    const ChartRows& Rows() const { return rows_; }

    // The font of every text on the chart.
    void SetTextFont(const QFont& font);
    // Asked for the caption whenever the chart is drawn.
    void SetCaptionSource(std::function<ChartCaption()> source) { captionSource_ = std::move(source); }

    // Draws the rows as they are now, before it returns.
    void Refresh();
    // Draws now when a frame of the screen has passed since the last drawing;
    // otherwise the drawing waits for DrawIfDue, so that a fast run draws once a
    // frame and a slow one once a cycle.
    void RequestRefresh();
    void DrawIfDue();

    // The chart with its footnote as a picture at `scale` times its size on
    // screen; `stored` adds the time of the copy to the context line. Tagged
    // with a resolution at which it is about 16 cm wide.
    QImage Picture(double scale, const QDateTime& stored = {});
    // The picture for documents, of the clipboard and of Save picture: at
    // kDocumentScale times the screen's scale.
    QImage DocumentPicture(const QDateTime& stored);
    static constexpr double kDocumentScale = 2.0;
    // The clipboard's content: the document picture, the rows as text in the
    // user's locale, and the rows as a sheet of numbers.
    std::unique_ptr<QMimeData> ClipboardData();
    // The lines under the table of the copy: the figures, the context, the
    // time of the copy and the comment.
    std::vector<std::string> TableNotes(const QDateTime& stored) const;
    void CopyToClipboard();

    // The lines the footnote is broken into to fit the chart's width: at most
    // two, broken between words, the second ending in "…" when the comment is
    // longer still.
    QString WrappedFootnote(const QString& comment) const;

    static constexpr int kFrameMilliseconds = 16;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SyncPlot();
    void SyncCaption(const QDateTime& stored);

    ChartRows rows_;
    QCPGraph* graph_ = nullptr;
    QCPTextElement* figures_ = nullptr;
    QCPTextElement* context_ = nullptr;
    QCPTextElement* footnote_ = nullptr;
    std::function<ChartCaption()> captionSource_;
    unsigned long long drawnRevision_ = ~0ULL;
    std::string drawnFootnote_;
    int drawnFootnoteWidth_ = -1;
    QElapsedTimer sinceDrawn_;
    bool pending_ = false;
};

}  // namespace zarvel
