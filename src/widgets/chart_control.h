#pragma once

#include <qcustomplot.h>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chart/chart_rows.h"
#include "widgets/document_picture.h"
#include "widgets/plot_colours.h"
#include "widgets/run_strip.h"

class QMimeData;

namespace zarvel {

// Where WrappedLines may break a line: after a " · ", a ", " or a ": " where
// it can and else between words (the caption's lines), or between words
// only (a comment).
enum class LineBreaks { AfterSeparators, BetweenWords };

// `text` in lines no wider than `room`, broken as `breaks` says; nothing is
// left out but the end of a word wider than a whole line.
QStringList WrappedLines(const QString& text, const QFontMetrics& metrics, int room, LineBreaks breaks);

// The caption's lines, made by the window and drawn as they are given: the
// figures and the stalls above the plot, the context under them, the span in
// the bottom axis's label.
struct ChartCaption {
    QString figures;   // the run's figures: "Since Start: 1,234 samples · min 612 µs · …"
    QString context;   // where and how it tests: "2000 KiB test files in /home/me · …"
    QString span;      // what the chart shows: "the last 301 samples, 14:03:11.9 to 14:03:12.2"
    QString stalls{};  // the stalls by cause and where the time went; empty for none shown
};

// The clipboard target under which a spreadsheet takes the rows as numbers.
inline constexpr char kSpreadsheetMimeType[] = "application/x-openoffice-biff5;windows_formatname=\"Biff5\"";

// Our chart control: the rows of one series, drawn as a line with the newest
// sample at the right-hand end and gaps where rows hold no sample, the rows'
// stall marks as the rows hold them (ChartRows::MarkAt), the row labels along
// the bottom, the times up the side in the unit that fits them, the caption
// above and the footnote underneath. It judges nothing itself.
//
// On screen a cursor marks one row, a thin vertical line, with a readout of
// its sample in a band above the plot, at its right ("run 2 · sample
// 12,345 · 14:03:12.345 · 25.7 ms"); the band holds the stalls' legend at
// its left, so that neither hides a sample. The pointer puts it on the row under it and takes it away when
// it leaves; the keys (Left, Right, Page Up, Page Down, Home, End) and a
// click put it on a row and keep it there while the chart has the focus,
// Escape takes it away. The cursor keeps its row while a run scrolls, so that
// its readout tells of the sample now at that row: at the last row, the
// newest. The readout is read at each drawing, never per sample. The cursor,
// its readout and the focus frame are for the screen only: Picture never
// holds them. On screen the chart takes its colours from the palette; the
// picture is dark on white whatever the palette.
//
// Under the plot, above the footnote, the run's strip (RunStrip) shows the
// whole run since Start from the run's summary, with the rows' span on it; it
// is drawn at each drawing of the chart and is part of the picture. A click on
// it asks for the review of the run at that moment (reviewRequested).
//
// For a screen reader the chart is "Chart of the write times", its
// description the figures line, and while the cursor shows its name is the
// readout, announced as the cursor moves.
//
// chart_control.cpp draws the chart; chart_control_cursor.cpp holds the
// cursor, the keys and the pointer, and what a screen reader hears;
// chart_control_export.cpp the picture and the clipboard.
class ChartControl : public QCustomPlot {
    Q_OBJECT

public:
    explicit ChartControl(QWidget* parent = nullptr);

    static inline const QString kAccessibleName = QStringLiteral("Chart of the write times");

    ChartRows& Rows() { return rows_; }
    const ChartRows& Rows() const { return rows_; }

    // The run the strip shows, since its Start; none for an empty strip. The
    // summary must outlive the chart or be replaced first.
    void SetSummary(const RunSummary* summary);
    RunStrip& Strip() { return *strip_; }
    const RunStrip& Strip() const { return *strip_; }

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
    static constexpr double kDocumentScale = kDocumentPictureScale;
    // The clipboard's content: the document picture, the rows as text in the
    // user's locale, and the rows as a sheet of numbers.
    std::unique_ptr<QMimeData> ClipboardData();
    // The lines under the table of the copy: the figures, the context, the
    // time of the copy and the comment.
    std::vector<std::string> TableNotes(const QDateTime& stored) const;
    void CopyToClipboard();

    // The lines the footnote is broken into to fit the chart's width: at most
    // `maxLines` (none for 0), broken between words, the last ending in "…"
    // when the comment is longer still. The screen shows two; the picture
    // holds the whole comment.
    QString WrappedFootnote(const QString& comment, int maxLines = 2) const;

    // A short note above the plot's right-hand end for a few seconds, on
    // screen only: what a copy put on the clipboard, or why a click did
    // nothing. The cursor's readout takes its place while it shows.
    void ShowNote(const QString& text);
    // The note while it shows; empty after.
    QString NoteText() const;
    static constexpr int kNoteMilliseconds = 6000;
    // Where the readout and the note are drawn, their box included; empty
    // while they do not show.
    QRect ReadoutRect() const;
    QRect NoteRect() const;
    // The band above the plot that holds the stalls' legend and the readout.
    const QCPLayoutGrid& Band() const { return *band_; }

    static constexpr int kFrameMilliseconds = 16;

    // The row the cursor marks, counted from 1 as ChartRows counts; none
    // while no cursor shows.
    std::optional<int> CursorRow() const;
    // Puts the cursor on `row` (clamped to the rows) as the keys do, or takes
    // it away.
    void ShowCursorAt(int row);
    void HideCursor();
    // What the readout says now: the text on screen, and the same with its
    // parts between commas for a screen reader. Empty while no cursor shows.
    QString ReadoutText() const;
    QString SpokenReadout() const;
    // Where the menu opens from the keyboard: at the cursor, or at the
    // chart's centre while no cursor shows.
    QPoint KeyboardMenuPoint() const;

signals:
    // The cursor came, moved to another row or went, by the pointer or the
    // keys, and a screen reader was told; not for a new sample at its row.
    void CursorMoved();
    // A click on the run's strip: the review of the run at the moment under
    // it, as nanoseconds since 1970 (SampleStamp::when).
    void reviewRequested(qint64 nanosecondsSinceEpoch);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Tells Qt's accessibility of ChartAccessible, once for every chart.
    static void InstallAccessible();

    // The colours of everything drawn: from the palette on screen, dark on
    // white in the picture.
    void ApplyColours(const PlotColours& colours);

    void SyncPlot();
    void SyncStallMarks();
    void SyncCaption(const QDateTime& stored);
    // Row from 0, as the plot's keys count; -1 when the pointer is outside
    // the plot.
    int RowAtPixel(const QPointF& at) const;
    // The moment under `at` on the run's strip; none off the strip.
    std::optional<RunStrip::TimePoint> StripTimeAt(const QPointF& at) const;
    void PlaceCursor(int rowIndex, bool announce);
    void SyncReadout();
    // The band keeps the readout's height, of one line or two.
    void SyncBand();
    // The parts of the time of the sample at the cursor; empty without a split.
    std::string SplitReadout() const;
    void AnnounceCursor();
    void EmitMenuRequest();

    ChartRows rows_;
    QCPGraph* graph_ = nullptr;
    // The stalls on the chart, a series of marks for each kind of cause:
    // working, waiting for a CPU, asleep, and any other.
    std::array<QCPGraph*, 4> stallMarks_{};
    QCPTextElement* figures_ = nullptr;
    QCPTextElement* context_ = nullptr;
    QCPTextElement* footnote_ = nullptr;
    RunStrip* strip_ = nullptr;
    std::function<ChartCaption()> captionSource_;
    unsigned long long drawnRevision_ = ~0ULL;
    std::string drawnFootnote_;
    int drawnFootnoteWidth_ = -1;
    QElapsedTimer sinceDrawn_;
    bool pending_ = false;

    QCPItemStraightLine* cursorLine_ = nullptr;
    QCPItemText* readout_ = nullptr;
    QCPItemText* note_ = nullptr;
    QTimer noteTimer_;
    QCPLayoutGrid* band_ = nullptr;
    QCPLayoutElement* bandSpace_ = nullptr;
    int cursorIndex_ = -1;           // the cursor's row from 0; -1 while none shows
    bool keyboardCursor_ = false;    // put by a key or a click: stays while the chart has the focus
    bool menuFromPlatform_ = false;  // the Menu key's menu came as a context-menu event
    bool drawingPicture_ = false;
    QString describedFigures_;
};

}  // namespace zarvel
