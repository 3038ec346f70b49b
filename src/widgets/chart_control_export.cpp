#include "widgets/chart_control.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include "chart/sample_chart.h"
#include "report/biff8.h"
#include "widgets/document_picture.h"
#include "widgets/qt_text.h"

// The chart as it leaves the screen: the picture, the clipboard's rows and
// the notes under them.

namespace zarvel {
namespace {

// The picture, drawn at twice the scale, gets a line of about two of its
// pixels; on screen it is one pixel wide (kScreenLineWidth).
constexpr double kPictureLineWidth = 1.05;

}  // namespace

QImage ChartControl::Picture(double scale, const QDateTime& stored) {
    // Drawn through the chart's own layer buffers at the picture's scale,
    // which is many times faster than QCustomPlot's export for long series.
    // Dark on white whatever the screen's palette, without the cursor, its
    // readout and the focus frame.
    SyncPlot();
    SyncCaption(stored);
    strip_->MarkStale();
    drawingPicture_ = true;
    ApplyColours(PlotColours::Picture());
    cursorLine_->setVisible(false);
    readout_->setVisible(false);
    note_->setVisible(false);
    // The whole comment, on as many lines as it needs: the picture grows by
    // the lines the screen's footnote leaves out.
    const QSize screenSize = size();
    const QString screenFootnote = footnote_->text();
    const QString wholeFootnote = WrappedFootnote(QString::fromStdString(rows_.Footnote()), 0);
    const int moreLines =
        static_cast<int>(wholeFootnote.count(QChar('\n')) - screenFootnote.count(QChar('\n')));
    if (moreLines > 0) {
        footnote_->setText(wholeFootnote);
        resize(width(), height() + moreLines * QFontMetrics(footnote_->font()).lineSpacing());
        setViewport(rect());
    }
    const double screenRatio = bufferDevicePixelRatio();
    const QPen screenPen = graph_->pen();
    QPen picturePen = screenPen;
    picturePen.setWidthF(kPictureLineWidth);
    graph_->setPen(picturePen);
    setPlottingHint(QCP::phFastPolylines, true);
    // QCustomPlot keeps the tick labels it drew as pixmaps at the screen's
    // scale: the picture draws them afresh at its own, as smooth as its text.
    setPlottingHint(QCP::phCacheLabels, false);
    setBufferDevicePixelRatio(scale);
    replot(QCustomPlot::rpQueuedRefresh);

    QImage picture(size() * scale, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::white);
    render(&picture);
    picture.setDevicePixelRatio(1.0);
    SizeForDocuments(picture);

    if (moreLines > 0) {
        footnote_->setText(screenFootnote);
        resize(screenSize);
        setViewport(rect());
    }
    SyncCaption({});
    setBufferDevicePixelRatio(screenRatio);
    setPlottingHint(QCP::phFastPolylines, false);
    setPlottingHint(QCP::phCacheLabels, true);
    graph_->setPen(screenPen);
    ApplyColours(PlotColours::Screen(palette()));
    drawingPicture_ = false;
    SyncReadout();
    replot(QCustomPlot::rpQueuedRefresh);
    return picture;
}

QImage ChartControl::DocumentPicture(const QDateTime& stored) {
    return Picture(kDocumentScale * devicePixelRatioF(), stored);
}

std::vector<std::string> ChartControl::TableNotes(const QDateTime& stored) const {
    ChartCaption caption = captionSource_ ? captionSource_() : ChartCaption{};
    std::vector<std::string> notes;
    const QString span = caption.span.isEmpty() ? QString() : QStringLiteral("On the chart: ") + caption.span;
    for (const QString& line : {caption.figures, caption.stalls, span, caption.context}) {
        if (!line.isEmpty()) notes.push_back(line.toStdString());
    }
    if (stored.isValid()) {
        notes.push_back("Stored " + stored.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString());
    }
    if (!rows_.Footnote().empty()) notes.push_back("Comment: " + rows_.Footnote());
    return notes;
}

std::unique_ptr<QMimeData> ChartControl::ClipboardData() {
    const QDateTime stored = QDateTime::currentDateTime();
    auto mime = std::make_unique<QMimeData>();
    mime->setImageData(DocumentPicture(stored));
    const std::vector<std::string> notes = TableNotes(stored);
    mime->setText(QString::fromStdString(ClipboardText(rows_, LocaleDecimalPoint(), notes)));
    const std::string sheet = Biff8Stream(SheetRows(rows_, notes), kTableLook);
    mime->setData(QString::fromLatin1(kSpreadsheetMimeType),
                  QByteArray(sheet.data(), static_cast<qsizetype>(sheet.size())));
    return mime;
}

void ChartControl::CopyToClipboard() {
    QApplication::clipboard()->setMimeData(ClipboardData().release());
    ShowNote(QStringLiteral("Copied the chart (picture and %1 rows) to the clipboard")
                 .arg(QLocale().toString(rows_.RowCount())));
}

}  // namespace zarvel
