#include "widgets/chart_control.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/duration_text.h"
#include "base/verify.h"
#include "chart/readout.h"
#include "chart/sample_chart.h"
#include "chart/stall_mark.h"
#include "report/biff8.h"
#include "widgets/document_picture.h"
#include "widgets/plot_colours.h"
#include "widgets/qt_text.h"

namespace zarvel {
namespace {

// Row numbers as ticks, at whole steps, labelled with the rows' own labels.
class RowLabelTicker : public QCPAxisTicker {
public:
    explicit RowLabelTicker(const ChartRows& rows) : rows_(rows) {}

protected:
    double getTickStep(const QCPRange& range) override {
        return std::max(1.0, std::floor(QCPAxisTicker::getTickStep(range)));
    }
    int getSubTickCount(double tickStep) override {
        return tickStep >= 5.0 ? QCPAxisTicker::getSubTickCount(tickStep) : 0;
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        double index = std::round(tick);
        if (std::abs(tick - index) > 1e-6 || index < 0 || index >= rows_.RowCount()) return {};
        return QString::fromStdString(rows_.LabelTextAt(static_cast<int>(index) + 1));
    }

private:
    const ChartRows& rows_;
};

// Times in the unit that fits the top of the axis, at round steps of it:
// "250 µs", "500 µs"; "1.5 ms", "3 ms"; with the user's decimal point.
class TimeTicker : public QCPAxisTicker {
protected:
    double getTickStep(const QCPRange& range) override {
        unit_ = UnitFor(range.upper);
        const double per = SecondsPer(unit_);
        stepInUnit_ = RoundStep(range.size() / per / static_cast<double>(std::max(1, tickCount())));
        return stepInUnit_ * per;
    }
    int getSubTickCount(double) override {
        // Sub-ticks at round values too: every 0.5 in a step of 2, every fifth of the others.
        double mantissa = stepInUnit_ / std::pow(10.0, std::floor(std::log10(stepInUnit_) + 1e-9));
        return std::abs(mantissa - 2.0) < 1e-9 ? 3 : 4;
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        const double inUnit = tick / SecondsPer(unit_);
        return ToQString(TickText(inUnit, stepInUnit_, LocaleDecimalPoint())) + QChar(' ') +
               ToQString(UnitSymbol(unit_));
    }

private:
    TimeUnit unit_ = TimeUnit::Milliseconds;
    double stepInUnit_ = 1.0;
};

// Rows up to this count also get a dot per sample, so that a short chart,
// down to a single row, still shows its values.
constexpr int kDottedRows = 64;

// On screen the line is one pixel wide, which Qt draws fastest; the picture,
// drawn at twice the scale, gets a line of about two of its pixels.
constexpr double kScreenLineWidth = 1.0;
constexpr double kPictureLineWidth = 1.05;

constexpr int kSideMargin = 8;

const QString kRowAxisLabel = QStringLiteral("Chart row (the newest sample is at the right)");

std::size_t MarkIndex(StallMark mark) {
    const auto* at = std::ranges::find(kStallMarks, mark);
    VERIFY(at != kStallMarks.end());
    return static_cast<std::size_t>(at - kStallMarks.begin());
}

// What a screen reader knows of the chart: a chart, its name, its
// description (the figures line), and while the cursor shows the readout as
// its name, so that Orca, which speaks a change of the focused object's name,
// reads each row the cursor moves to; the readout is its value too.
class ChartAccessible : public QAccessibleWidget {
public:
    explicit ChartAccessible(ChartControl* chart) : QAccessibleWidget(chart, QAccessible::Chart) {}

    QString text(QAccessible::Text kind) const override {
        const auto* chart = static_cast<const ChartControl*>(widget());
        if (kind == QAccessible::Value || (kind == QAccessible::Name && chart->CursorRow())) {
            return chart->SpokenReadout();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* ChartAccessibleFactory(const QString& className, QObject* object) {
    if (object && object->isWidgetType() &&
        className == QLatin1String(ChartControl::staticMetaObject.className())) {
        return new ChartAccessible(static_cast<ChartControl*>(object));
    }
    return nullptr;
}

}  // namespace

QStringList WrappedCaptionLine(const QString& text, const QFontMetrics& metrics, int room) {
    // The places to break, best first: after a " · ", after a ", " or ": ",
    // and between words.
    static const QRegularExpression kSeparators(QStringLiteral("(?<= · )|(?<=, )|(?<=: )"));
    QStringList lines;
    QString line;
    auto fits = [&](const QString& candidate) {
        return metrics.horizontalAdvance(candidate.trimmed()) <= room;
    };
    auto put = [&](const QString& piece) {
        if (fits(line + piece)) {
            line += piece;
            return;
        }
        if (!line.trimmed().isEmpty()) lines << line.trimmed();
        line = piece;
    };
    for (const QString& piece : text.split(kSeparators, Qt::SkipEmptyParts)) {
        if (fits(piece)) {
            put(piece);
            continue;
        }
        // A piece wider than a line breaks between its words; a word wider
        // than a line is cut.
        const QStringList words = piece.split(QChar(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < words.size(); ++i) {
            QString word =
                words[i] +
                (i + 1 < words.size() || piece.endsWith(QChar(' ')) ? QStringLiteral(" ") : QString());
            if (!fits(word)) word = metrics.elidedText(words[i], Qt::ElideRight, room) + QChar(' ');
            put(word);
        }
    }
    if (!line.trimmed().isEmpty()) lines << line.trimmed();
    return lines;
}

ChartControl::ChartControl(QWidget* parent) : QCustomPlot(parent) {
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(&ChartAccessibleFactory);
        return true;
    }();
    (void)accessibleInstalled;
    setNoAntialiasingOnDrag(true);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAccessibleName(kAccessibleName);

    for (QCPAxis* axis : {xAxis, yAxis}) axis->grid()->setPen(QPen(Qt::lightGray, 0, Qt::SolidLine));
    xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new RowLabelTicker(rows_)));
    xAxis->ticker()->setTickCount(8);
    yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TimeTicker));
    yAxis->ticker()->setTickCount(5);
    xAxis->setLabel(kRowAxisLabel);
    yAxis->setLabel(QStringLiteral("Time to write one test file"));

    graph_ = addGraph();
    graph_->setPen(QPen(kLineBlue, kScreenLineWidth));
    graph_->setAdaptiveSampling(true);
    graph_->removeFromLegend();  // the legend names the stalls' marks only
    for (std::size_t kind = 0; kind < kStallMarks.size(); ++kind) {
        QCPGraph* marks = addGraph();
        marks->setName(ToQString(MarkName(kStallMarks[kind])));
        marks->setLineStyle(QCPGraph::lsNone);
        const QColor colour = MarkColour(kStallMarks[kind]);
        marks->setPen(QPen(colour, 1.5));
        marks->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(colour, 1.5), Qt::NoBrush, 7));
        marks->removeFromLegend();
        stallMarks_[kind] = marks;
    }
    legend->setVisible(false);
    legend->setFont(font());
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setWrap(kStallMarks.size());

    figures_ = new QCPTextElement(this, QString());
    figures_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
    figures_->setMargins(QMargins(kSideMargin, 4, kSideMargin, 0));
    context_ = new QCPTextElement(this, QString());
    context_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    context_->setMargins(QMargins(kSideMargin, 1, kSideMargin, 0));
    footnote_ = new QCPTextElement(this, QString());
    footnote_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
    footnote_->setMargins(QMargins(kSideMargin, 0, kSideMargin, 4));

    plotLayout()->insertRow(0);
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, figures_);
    plotLayout()->addElement(1, 0, context_);
    plotLayout()->insertRow(3);
    plotLayout()->addElement(3, 0, footnote_);
    plotLayout()->setRowSpacing(0);
    for (int row : {0, 1, 3}) plotLayout()->setRowStretchFactor(row, 0.001);

    // A band above the plot for the stalls' legend (left) and the cursor's
    // readout (right), so that neither hides a sample.
    QCPAxisRect* plot = axisRect();
    plotLayout()->take(plot);
    auto* area = new QCPLayoutGrid;
    plotLayout()->addElement(2, 0, area);
    band_ = new QCPLayoutGrid;
    area->addElement(0, 0, band_);
    area->addElement(1, 0, plot);
    area->setRowSpacing(0);
    area->setRowStretchFactor(0, 0.001);
    plot->insetLayout()->take(legend);
    band_->addElement(0, 0, legend);
    bandSpace_ = new QCPLayoutElement(this);
    band_->addElement(0, 1, bandSpace_);
    band_->setColumnSpacing(0);
    band_->setColumnStretchFactor(0, 0.001);
    // The legend's left edge in line with the caption's text.
    band_->setMargins(QMargins(kSideMargin, 0, 0, 0));

    // The run's strip under the plot, above the footnote.
    strip_ = new RunStrip(this, plot);
    area->addElement(2, 0, strip_);
    area->setRowStretchFactor(2, 0.001);

    // The cursor and its readout on the overlay layer, which has a buffer of
    // its own: moving them redraws that layer alone, not the line.
    cursorLine_ = new QCPItemStraightLine(this);
    cursorLine_->setLayer(QStringLiteral("overlay"));
    cursorLine_->setSelectable(false);
    cursorLine_->setVisible(false);
    readout_ = new QCPItemText(this);
    readout_->setLayer(QStringLiteral("overlay"));
    readout_->setSelectable(false);
    readout_->setVisible(false);
    readout_->position->setType(QCPItemPosition::ptAxisRectRatio);
    readout_->setPadding(QMargins(4, 1, 4, 1));
    readout_->setTextAlignment(Qt::AlignLeft);
    // In the band, at the right, its bottom on the plot's top edge.
    readout_->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
    readout_->position->setCoords(1.0, 0.0);
    note_ = new QCPItemText(this);
    note_->setLayer(QStringLiteral("overlay"));
    note_->setSelectable(false);
    note_->setVisible(false);
    note_->position->setType(QCPItemPosition::ptAxisRectRatio);
    note_->setPadding(QMargins(4, 1, 4, 1));
    note_->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
    note_->position->setCoords(1.0, 0.0);
    noteTimer_.setSingleShot(true);
    noteTimer_.setInterval(kNoteMilliseconds);
    connect(&noteTimer_, &QTimer::timeout, this, [this] {
        note_->setVisible(false);
        layer(QStringLiteral("overlay"))->replot();
    });

    ApplyColours(PlotColours::Screen(palette()));
    SetTextFont(font());
}

void ChartControl::ApplyColours(const PlotColours& colours) {
    ApplyFrameColours(*this, colours);
    QPen line = graph_->pen();
    line.setColor(colours.line);
    graph_->setPen(line);
    figures_->setTextColor(colours.figures);
    context_->setTextColor(colours.context);
    footnote_->setTextColor(colours.footnote);
    cursorLine_->setPen(QPen(colours.cursor, 1.0));
    readout_->setColor(colours.figures);
    readout_->setBrush(QBrush(colours.readoutBackground));
    readout_->setPen(QPen(colours.grid));
    note_->setColor(colours.figures);
    note_->setBrush(QBrush(colours.readoutBackground));
    note_->setPen(QPen(colours.grid));
    legend->setBrush(QBrush(colours.background));
    legend->setTextColor(colours.figures);
    legend->setBorderPen(QPen(colours.grid));
    strip_->SetColours(colours);
}

void ChartControl::SetSummary(const RunSummary* summary) { strip_->SetSummary(summary); }

void ChartControl::SetTextFont(const QFont& font) {
    setFont(font);
    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->setTickLabelFont(font);
        axis->setLabelFont(font);
    }
    figures_->setFont(font);
    QFont smaller = font;
    smaller.setPointSizeF(font.pointSizeF() * 0.9);
    context_->setFont(smaller);
    strip_->SetFont(smaller);
    footnote_->setFont(font);
    readout_->setFont(font);
    note_->setFont(font);
    drawnFootnoteWidth_ = -1;
    SyncBand();
}

void ChartControl::SyncBand() {
    // Room for a readout of up to three lines: the sample, its split and its phases.
    const QFontMetrics metrics(readout_->font());
    const QMargins padding = readout_->padding();
    int lines = 1;
    if (rows_.RowCount() > 0) {
        lines += RowSplitReadout(rows_, rows_.RowCount(), ".").empty() ? 0 : 1;
        lines += RowPhaseReadout(rows_, rows_.RowCount(), ".").empty() ? 0 : 1;
    }
    bandSpace_->setMinimumSize(1, lines * metrics.lineSpacing() + padding.top() + padding.bottom() + 4);
}

void ChartControl::ShowNote(const QString& text) {
    note_->setText(text);
    note_->setVisible(cursorIndex_ < 0);
    noteTimer_.start();
    layer(QStringLiteral("overlay"))->replot();
}

QString ChartControl::NoteText() const { return noteTimer_.isActive() ? note_->text() : QString(); }

QRect ChartControl::ReadoutRect() const {
    if (!readout_->visible()) return {};
    const QPointF corner = readout_->position->pixelPosition();
    const QFontMetrics metrics(readout_->font());
    const QRect text = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, readout_->text());
    const QMargins padding = readout_->padding();
    const QSize size(text.width() + padding.left() + padding.right(),
                     text.height() + padding.top() + padding.bottom());
    return QRect(QPoint(qRound(corner.x()) - size.width(), qRound(corner.y()) - size.height()), size);
}

QString ChartControl::WrappedFootnote(const QString& comment, int maxLines) const {
    const QFontMetrics metrics(footnote_->font());
    const int room = std::max(1, width() - 2 * kSideMargin);
    const QStringList words = comment.simplified().split(QChar(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return QString();
    auto fits = [&](const QString& line) { return metrics.horizontalAdvance(line) <= room; };

    QStringList lines;
    QString line;
    qsizetype next = 0;
    const auto full = [&] { return maxLines > 0 && lines.size() >= maxLines; };
    for (; next < words.size() && !full(); ++next) {
        QString longer = line.isEmpty() ? words[next] : line + QChar(' ') + words[next];
        if (fits(longer)) {
            line = longer;
            continue;
        }
        if (line.isEmpty()) {
            // One word wider than the chart: only here is a word cut.
            lines << metrics.elidedText(words[next], Qt::ElideRight, room);
            ++next;
            break;
        }
        lines << line;
        line = words[next];
    }
    if (!full() && !line.isEmpty()) {
        lines << line;
        line.clear();
    }
    if (next < words.size() || !line.isEmpty()) {
        // More words than the lines hold: the last ends in "…" after a whole word.
        const QString ellipsis = QStringLiteral("…");
        QStringList last = lines.back().split(QChar(' '));
        while (last.size() > 1 && !fits(last.join(QChar(' ')) + ellipsis)) last.removeLast();
        QString shortened = last.join(QChar(' '));
        lines.back() = fits(shortened + ellipsis) ? shortened + ellipsis
                                                  : metrics.elidedText(shortened, Qt::ElideRight, room);
    }
    return lines.join(QChar('\n'));
}

void ChartControl::SyncCaption(const QDateTime& stored) {
    ChartCaption caption = captionSource_ ? captionSource_() : ChartCaption{};
    QString context = caption.context;
    if (stored.isValid()) {
        if (!context.isEmpty()) context += QStringLiteral(" · ");
        context += QStringLiteral("stored ") + stored.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    const int room = std::max(1, width() - 2 * kSideMargin);
    const QFontMetrics figureMetrics(figures_->font());
    QStringList figures = WrappedCaptionLine(caption.figures, figureMetrics, room);
    if (!caption.stalls.isEmpty()) figures << WrappedCaptionLine(caption.stalls, figureMetrics, room);
    figures_->setText(figures.join(QChar('\n')));
    xAxis->setLabel(caption.span.isEmpty()
                        ? kRowAxisLabel
                        : QStringLiteral("Chart row: %1, the newest at the right").arg(caption.span));
    context_->setText(QFontMetrics(context_->font()).elidedText(context, Qt::ElideMiddle, room));
    const QString described =
        caption.stalls.isEmpty() ? caption.figures : caption.figures + QStringLiteral("; ") + caption.stalls;
    if (!stored.isValid() && described != describedFigures_) {
        // The whole lines, not the elided ones; Qt tells a screen reader of
        // the change (DescriptionChanged).
        describedFigures_ = described;
        setAccessibleDescription(describedFigures_);
    }
}

void ChartControl::resizeEvent(QResizeEvent* event) {
    drawnFootnoteWidth_ = -1;
    QCustomPlot::resizeEvent(event);
}

void ChartControl::SyncPlot() {
    SyncCaption({});
    if (rows_.Footnote() != drawnFootnote_ || width() != drawnFootnoteWidth_) {
        drawnFootnote_ = rows_.Footnote();
        drawnFootnoteWidth_ = width();
        footnote_->setText(WrappedFootnote(QString::fromStdString(drawnFootnote_)));
    }
    if (rows_.Revision() == drawnRevision_) return;
    drawnRevision_ = rows_.Revision();

    const int count = rows_.RowCount();
    QSharedPointer<QCPGraphDataContainer> data = graph_->data();
    if (data->size() != count) {
        QVector<QCPGraphData> points(count);
        for (int i = 0; i < count; ++i) points[i].key = i;
        data->set(points, true);
    }
    auto [newer, older] = rows_.Values();
    auto point = data->begin();
    double high = 0.0;
    for (std::span<const double> run : {newer, older}) {
        for (double value : run) {
            point->value = value;  // NaN for a row without a sample: a gap in the line
            ++point;
            if (ChartRows::IsSample(value)) high = std::max(high, value);
        }
    }
    if (!(high > 0.0)) high = 1e-3;
    yAxis->setRange(0.0, high * 1.08);
    xAxis->setRange(count > 1 ? QCPRange(0, count - 1) : QCPRange(-0.5, 0.5));
    // Where rows outnumber pixels the line is a dense band that smoothing
    // only slows down.
    graph_->setAntialiased(count <= width());
    graph_->setScatterStyle(count <= kDottedRows ? QCPScatterStyle(QCPScatterStyle::ssDisc, 4)
                                                 : QCPScatterStyle(QCPScatterStyle::ssNone));
    SyncStallMarks();
    SyncBand();
    const ChartSpan span = SpanOf(rows_);
    strip_->SetShownSpan(span.samples > 0 ? std::optional(std::pair(span.oldest.when, span.newest.when))
                                          : std::nullopt);
}

void ChartControl::SyncStallMarks() {
    // The rows' marks in the colour of each, as the rows were filled; the
    // legend names the marks on the chart, and shows only when there is one.
    std::array<QVector<QCPGraphData>, kStallMarks.size()> marks;
    for (int row = 1; rows_.MarkedRows() > 0 && row <= rows_.RowCount(); ++row) {
        const StallMark mark = rows_.MarkAt(row);
        if (mark != StallMark::None)
            marks[MarkIndex(mark)].push_back(QCPGraphData(row - 1, rows_.ValueAt(row)));
    }
    bool any = false;
    for (std::size_t kind = 0; kind < marks.size(); ++kind) {
        QCPGraph* graph = stallMarks_[kind];
        const bool shown = !marks[kind].isEmpty();
        graph->data()->set(marks[kind], true);
        if (shown) {
            graph->addToLegend();
        } else {
            graph->removeFromLegend();
        }
        any = any || shown;
    }
    legend->setVisible(any);
}

void ChartControl::Refresh() {
    SyncPlot();
    SyncReadout();
    replot(QCustomPlot::rpImmediateRefresh);
    sinceDrawn_.start();
    pending_ = false;
}

void ChartControl::RequestRefresh() {
    pending_ = true;
    DrawIfDue();
}

void ChartControl::DrawIfDue() {
    if (pending_ && (!sinceDrawn_.isValid() || sinceDrawn_.elapsed() >= kFrameMilliseconds)) Refresh();
}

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

std::optional<int> ChartControl::CursorRow() const {
    if (cursorIndex_ < 0) return std::nullopt;
    return cursorIndex_ + 1;
}

void ChartControl::ShowCursorAt(int row) {
    keyboardCursor_ = true;
    PlaceCursor(row - 1, true);
}

void ChartControl::HideCursor() {
    keyboardCursor_ = false;
    if (cursorIndex_ < 0) return;
    cursorIndex_ = -1;
    SyncReadout();
    layer(QStringLiteral("overlay"))->replot();
    AnnounceCursor();
}

std::string ChartControl::SplitReadout() const {
    return RowSplitReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint());
}

QString ChartControl::ReadoutText() const {
    if (cursorIndex_ < 0) return {};
    std::string text = RowReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint(), LocaleGroupSeparator());
    // The parts of the sample's time on a line of their own.
    if (std::string split = SplitReadout(); !split.empty()) text += ":\n" + split;
    // And its phases on one more.
    if (std::string phases = RowPhaseReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint()); !phases.empty())
        text += "\n" + phases;
    return ToQString(text);
}

QString ChartControl::SpokenReadout() const {
    if (cursorIndex_ < 0) return {};
    QString spoken =
        ToQString(RowReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint(), LocaleGroupSeparator(), ", "));
    if (std::string split = SplitReadout(); !split.empty()) {
        spoken +=
            QStringLiteral(": ") + ToQString(split).replace(QStringLiteral(" · "), QStringLiteral(", "));
    }
    if (std::string phases = RowPhaseReadout(rows_, cursorIndex_ + 1, LocaleDecimalPoint(), ", ");
        !phases.empty())
        spoken += QStringLiteral("; ") + ToQString(phases);
    return spoken;
}

QPoint ChartControl::KeyboardMenuPoint() const {
    if (cursorIndex_ < 0) return rect().center();
    return QPoint(qRound(xAxis->coordToPixel(cursorIndex_)), axisRect()->rect().center().y());
}

std::optional<RunStrip::TimePoint> ChartControl::StripTimeAt(const QPointF& at) const {
    if (!strip_->outerRect().contains(at.toPoint())) return std::nullopt;
    return strip_->TimeAt(at.x());
}

int ChartControl::RowAtPixel(const QPointF& at) const {
    if (!axisRect()->rect().contains(at.toPoint())) return -1;
    const double key = std::round(xAxis->pixelToCoord(at.x()));
    return static_cast<int>(std::clamp(key, 0.0, static_cast<double>(rows_.RowCount() - 1)));
}

void ChartControl::PlaceCursor(int rowIndex, bool announce) {
    rowIndex = std::clamp(rowIndex, 0, rows_.RowCount() - 1);
    if (rowIndex == cursorIndex_) return;
    cursorIndex_ = rowIndex;
    SyncReadout();
    layer(QStringLiteral("overlay"))->replot();
    if (announce) AnnounceCursor();
}

void ChartControl::AnnounceCursor() {
    // Qt passes the event on only while a screen reader listens.
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    emit CursorMoved();
}

void ChartControl::SyncReadout() {
    if (cursorIndex_ >= rows_.RowCount()) cursorIndex_ = rows_.RowCount() - 1;
    const bool shown = cursorIndex_ >= 0 && !drawingPicture_;
    cursorLine_->setVisible(shown);
    readout_->setVisible(shown);
    // The readout takes the note's place while it shows.
    note_->setVisible(!shown && !drawingPicture_ && noteTimer_.isActive());
    if (!shown) return;
    cursorLine_->point1->setCoords(cursorIndex_, 0.0);
    cursorLine_->point2->setCoords(cursorIndex_, 1.0);
    readout_->setText(ReadoutText());
}

void ChartControl::EmitMenuRequest() {
    if (contextMenuPolicy() == Qt::CustomContextMenu) emit customContextMenuRequested(KeyboardMenuPoint());
}

bool ChartControl::event(QEvent* event) {
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard &&
        contextMenuPolicy() == Qt::CustomContextMenu) {
        // The Menu key as X and Wayland hand it on, before its key press:
        // the menu opens at the cursor, and once.
        menuFromPlatform_ = true;
        EmitMenuRequest();
        event->accept();
        return true;
    }
    return QCustomPlot::event(event);
}

void ChartControl::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) ||
        (event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier)) {
        // A Menu key whose menu came already as a context-menu event opens no second one.
        if (event->key() != Qt::Key_Menu || !std::exchange(menuFromPlatform_, false)) EmitMenuRequest();
        event->accept();
        return;
    }
    const int last = rows_.RowCount() - 1;
    const int page = std::max(1, rows_.RowCount() / 10);
    const bool shown = cursorIndex_ >= 0;
    std::optional<int> to;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
            // The first key shows the cursor at the newest row.
            case Qt::Key_Left:
                to = shown ? cursorIndex_ - 1 : last;
                break;
            case Qt::Key_Right:
                to = shown ? cursorIndex_ + 1 : last;
                break;
            case Qt::Key_PageUp:
                to = shown ? cursorIndex_ - page : last;
                break;
            case Qt::Key_PageDown:
                to = shown ? cursorIndex_ + page : last;
                break;
            case Qt::Key_Home:
                to = 0;
                break;
            case Qt::Key_End:
                to = last;
                break;
            case Qt::Key_Escape:
                if (shown) {
                    HideCursor();
                    event->accept();
                    return;
                }
                break;
            default:
                break;
        }
    }
    if (!to) {
        QCustomPlot::keyPressEvent(event);
        return;
    }
    keyboardCursor_ = true;
    PlaceCursor(*to, true);
    event->accept();
}

void ChartControl::mouseMoveEvent(QMouseEvent* event) {
    QCustomPlot::mouseMoveEvent(event);
    if (StripTimeAt(event->position())) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    const int index = RowAtPixel(event->position());
    if (index >= 0) {
        PlaceCursor(index, true);
    } else if (!keyboardCursor_) {
        HideCursor();
    }
}

void ChartControl::mousePressEvent(QMouseEvent* event) {
    QCustomPlot::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    if (const std::optional<RunStrip::TimePoint> when = StripTimeAt(event->position())) {
        emit reviewRequested(
            std::chrono::duration_cast<std::chrono::nanoseconds>(when->time_since_epoch()).count());
        return;
    }
    // A click leaves the cursor where it was made, for the keys to go on from.
    const int index = RowAtPixel(event->position());
    if (index < 0) return;
    keyboardCursor_ = true;
    PlaceCursor(index, true);
}

void ChartControl::leaveEvent(QEvent* event) {
    QCustomPlot::leaveEvent(event);
    if (!keyboardCursor_) HideCursor();
}

void ChartControl::focusInEvent(QFocusEvent* event) {
    QCustomPlot::focusInEvent(event);
    update();
}

void ChartControl::focusOutEvent(QFocusEvent* event) {
    QCustomPlot::focusOutEvent(event);
    update();
    // The chart's own menu takes the focus for a while; anything else ends
    // the keyboard's cursor, and the pointer's too unless it is over the chart.
    if (event->reason() == Qt::PopupFocusReason) return;
    keyboardCursor_ = false;
    if (!underMouse()) HideCursor();
}

void ChartControl::paintEvent(QPaintEvent* event) {
    QCustomPlot::paintEvent(event);
    if (!hasFocus() || drawingPicture_) return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1.0, 1.0, -1.0, -1.0));
}

void ChartControl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        ApplyColours(PlotColours::Screen(palette()));
        replot(QCustomPlot::rpQueuedRefresh);
    }
    QCustomPlot::changeEvent(event);
}

void ChartControl::CopyToClipboard() {
    QApplication::clipboard()->setMimeData(ClipboardData().release());
    ShowNote(QStringLiteral("Copied the chart (picture and %1 rows) to the clipboard")
                 .arg(QLocale().toString(rows_.RowCount())));
}

}  // namespace zarvel
