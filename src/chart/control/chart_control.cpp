/*
 * Draws a ChartRows series with QCustomPlot: a row-indexed x axis labelled with the rows' labels,
 * a time axis in a fitting unit, figures and context lines above the plot and a wrapped footnote
 * below. SyncPlot brings the texts and graph points up to date, skipping the point copy when the
 * rows' revision is unchanged. Refresh draws at once, while RequestRefresh and DrawIfDue hold
 * redraws to one per kFrameMilliseconds. Picture draws through the layer buffers at a larger scale
 * with the stored time in the caption, then restores the screen state. ClipboardData puts that
 * picture, a text table and a BIFF8 sheet on the clipboard together.
 */
#include "chart/control/chart_control.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/duration_text.h"
#include "chart/biff8.h"
#include "chart/control/qt_text.h"
#include "chart/sample_chart.h"

namespace zarvel {
namespace {

// Row numbers as ticks, at whole steps, labelled with the rows' own labels.
class RowLabelTicker : public QCPAxisTicker {
public:
    // Keeps a reference, not a copy, so labels follow later row changes without a new ticker.
    explicit RowLabelTicker(const ChartRows& rows) : rows_(rows) {}

protected:
    // Floors the base step to whole rows, never below 1, so ticks land on row indexes: a base step
    // of 2.5 becomes 2.
    double getTickStep(const QCPRange& range) override {
        return std::max(1.0, std::floor(QCPAxisTicker::getTickStep(range)));
    }
    int getSubTickCount(double tickStep) override {
        return tickStep >= 5.0 ? QCPAxisTicker::getSubTickCount(tickStep) : 0;
    }
    // Tick 3 labels row 4, since rows count from 1; a tick off a whole index or outside 0 to
    // RowCount-1 gets no label.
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
    // Picks the unit from the axis top, then a round step in that unit for about tickCount()
    // intervals, returned in seconds; unit_ and stepInUnit_ are kept for the sub-tick and label
    // calls.
    double getTickStep(const QCPRange& range) override {
        unit_ = UnitFor(range.upper);
        const double per = SecondsPer(unit_);
        // The max with 1 keeps a tick count of 0 from dividing by zero.
        stepInUnit_ = RoundStep(range.size() / per / static_cast<double>(std::max(1, tickCount())));
        return stepInUnit_ * per;
    }
    int getSubTickCount(double) override {
        // Sub-ticks at round values too: every 0.5 in a step of 2, every fifth of the others.
        double mantissa = stepInUnit_ / std::pow(10.0, std::floor(std::log10(stepInUnit_) + 1e-9));
        return std::abs(mantissa - 2.0) < 1e-9 ? 3 : 4;
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        // The step in the unit and the user's decimal point go to TickText, then the unit symbol
        // follows after a space.
        const double inUnit = tick / SecondsPer(unit_);
        return ToQString(TickText(inUnit, stepInUnit_, LocaleDecimalPoint())) + QChar(' ') +
               ToQString(UnitSymbol(unit_));
    }

private:
    // Set on each getTickStep; these values apply only before the first layout.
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

// The copied picture pastes about this wide into a document.
constexpr double kPictureMetres = 0.16;

// Padding on both sides of the text rows, also taken off the width each text line may fill.
constexpr int kSideMargin = 8;

// Used whenever the caption gives no span.
const QString kRowAxisLabel = QStringLiteral("Chart row (the newest sample is at the right)");

}  // namespace

ChartControl::ChartControl(QWidget* parent) : QCustomPlot(parent) {
    setBackground(Qt::white);
    setNoAntialiasingOnDrag(true);

    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->setBasePen(QPen(QColor(90, 90, 90)));
        axis->setTickPen(QPen(QColor(90, 90, 90)));
        axis->setSubTickPen(QPen(QColor(150, 150, 150)));
        axis->grid()->setPen(QPen(QColor(225, 225, 225), 0, Qt::SolidLine));
    }
    xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new RowLabelTicker(rows_)));
    xAxis->ticker()->setTickCount(8);
    yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TimeTicker));
    yAxis->ticker()->setTickCount(5);
    xAxis->setLabel(kRowAxisLabel);
    yAxis->setLabel(QStringLiteral("Time to write one test file"));

    graph_ = addGraph();
    graph_->setPen(QPen(QColor(0, 84, 166), kScreenLineWidth));
    graph_->setAdaptiveSampling(true);

    // Three text rows: figures, then context in grey above the plot, and the footnote below, which
    // alone may span more than one line.
    figures_ = new QCPTextElement(this, QString());
    figures_->setTextColor(QColor(20, 20, 20));
    figures_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    figures_->setMargins(QMargins(kSideMargin, 4, kSideMargin, 0));
    context_ = new QCPTextElement(this, QString());
    context_->setTextColor(QColor(95, 95, 95));
    context_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    context_->setMargins(QMargins(kSideMargin, 1, kSideMargin, 0));
    footnote_ = new QCPTextElement(this, QString());
    footnote_->setTextColor(QColor(40, 40, 40));
    footnote_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
    footnote_->setMargins(QMargins(kSideMargin, 0, kSideMargin, 4));

    // Two rows inserted at 0 put figures in row 0 and context in row 1, moving the axis rect to
    // row 2; the footnote then goes after it in row 3.
    plotLayout()->insertRow(0);
    plotLayout()->insertRow(0);
    plotLayout()->addElement(0, 0, figures_);
    plotLayout()->addElement(1, 0, context_);
    plotLayout()->insertRow(3);
    plotLayout()->addElement(3, 0, footnote_);
    plotLayout()->setRowSpacing(0);
    // A tiny stretch keeps the text rows at their minimum height and gives the rest to the axis
    // rect.
    for (int row : {0, 1, 3}) plotLayout()->setRowStretchFactor(row, 0.001);

    // Comes last because SetTextFont reaches into the three text elements created above.
    SetTextFont(font());
}

void ChartControl::SetTextFont(const QFont& font) {
    setFont(font);
    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->setTickLabelFont(font);
        axis->setLabelFont(font);
    }
    figures_->setFont(font);
    QFont smaller = font;
    // Context is drawn at 90% of the point size: 10 pt becomes 9 pt.
    smaller.setPointSizeF(font.pointSizeF() * 0.9);
    context_->setFont(smaller);
    footnote_->setFont(font);
    // Forces the next SyncPlot to rewrap the footnote with the new font's metrics.
    drawnFootnoteWidth_ = -1;
}

// Wraps the comment at word breaks into at most two lines of the width between the side margins,
// measured in the footnote's font; runs of whitespace count as one space, and a blank comment
// gives an empty string.
QString ChartControl::WrappedFootnote(const QString& comment) const {
    const QFontMetrics metrics(footnote_->font());
    // The max with 1 keeps the room positive on a control narrower than its margins.
    const int room = std::max(1, width() - 2 * kSideMargin);
    const QStringList words = comment.simplified().split(QChar(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return QString();
    auto fits = [&](const QString& line) { return metrics.horizontalAdvance(line) <= room; };

    QStringList lines;
    QString line;
    qsizetype next = 0;
    // Each word joins the open line while it fits; otherwise the line is closed and the word opens
    // the next. Once two lines are closed the loop stops, with next at the first word not yet
    // taken.
    for (; next < words.size() && lines.size() < 2; ++next) {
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
    // The open line becomes a line only while fewer than two are closed; otherwise it stays in
    // line and counts as overflow below.
    if (lines.size() < 2 && !line.isEmpty()) {
        lines << line;
        line.clear();
    }
    // "a b c d e" with room for two words per line closes "a b" and "c d" and leaves "e" open, so
    // the second line gets the ellipsis.
    if (next < words.size() || !line.isEmpty()) {
        // More words than two lines hold: the second ends in "…" after a whole word.
        const QString ellipsis = QStringLiteral("…");
        QStringList last = lines.back().split(QChar(' '));
        while (last.size() > 1 && !fits(last.join(QChar(' ')) + ellipsis)) last.removeLast();
        QString shortened = last.join(QChar(' '));
        lines.back() = fits(shortened + ellipsis) ? shortened + ellipsis
                                                  : metrics.elidedText(shortened, Qt::ElideRight, room);
    }
    return lines.join(QChar('\n'));
}

// Fills the caption rows from captionSource_, or from an empty caption when none is set; a valid
// stored time joins the context after a " · " separator.
void ChartControl::SyncCaption(const QDateTime& stored) {
    ChartCaption caption = captionSource_ ? captionSource_() : ChartCaption{};
    QString context = caption.context;
    if (stored.isValid()) {
        if (!context.isEmpty()) context += QStringLiteral(" · ");
        context += QStringLiteral("stored ") + stored.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    const int room = std::max(1, width() - 2 * kSideMargin);
    // Figures lose their end when too wide but the context loses its middle, so both its start and
    // the stored time at its end stay visible.
    figures_->setText(QFontMetrics(figures_->font()).elidedText(caption.figures, Qt::ElideRight, room));
    xAxis->setLabel(caption.span.isEmpty()
                        ? kRowAxisLabel
                        : QStringLiteral("Chart row: %1, the newest at the right").arg(caption.span));
    context_->setText(QFontMetrics(context_->font()).elidedText(context, Qt::ElideMiddle, room));
}

// A new width changes the wrap, so the footnote is rewrapped on the next SyncPlot.
void ChartControl::resizeEvent(QResizeEvent* event) {
    drawnFootnoteWidth_ = -1;
    QCustomPlot::resizeEvent(event);
}

void ChartControl::SyncPlot() {
    // The caption and footnote are synced before the revision check because they follow the
    // caption source and the width, not the rows.
    SyncCaption({});
    if (rows_.Footnote() != drawnFootnote_ || width() != drawnFootnoteWidth_) {
        drawnFootnote_ = rows_.Footnote();
        drawnFootnoteWidth_ = width();
        footnote_->setText(WrappedFootnote(QString::fromStdString(drawnFootnote_)));
    }
    // Unchanged rows skip the point copy and the axis ranges below.
    if (rows_.Revision() == drawnRevision_) return;
    drawnRevision_ = rows_.Revision();

    const int count = rows_.RowCount();
    QSharedPointer<QCPGraphDataContainer> data = graph_->data();
    // Points are rebuilt only when the count changes; the keys are the row indexes 0 to count-1,
    // already in order, which set() is told.
    if (data->size() != count) {
        QVector<QCPGraphData> points(count);
        for (int i = 0; i < count; ++i) points[i].key = i;
        data->set(points, true);
    }
    // The two ring runs together give rows 1 to RowCount in order, so point i gets the value of
    // row i+1.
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
    // With no positive sample the axis tops at 1 ms; otherwise a top sample of 2.5 ms gives an
    // axis up to 2.7 ms, leaving 8% headroom.
    if (!(high > 0.0)) high = 1e-3;
    yAxis->setRange(0.0, high * 1.08);
    // A single row gets the range -0.5 to 0.5, so its point sits in the middle instead of on a
    // zero-width range.
    xAxis->setRange(count > 1 ? QCPRange(0, count - 1) : QCPRange(-0.5, 0.5));
    // Where rows outnumber pixels the line is a dense band that smoothing
    // only slows down.
    graph_->setAntialiased(count <= width());
    graph_->setScatterStyle(count <= kDottedRows ? QCPScatterStyle(QCPScatterStyle::ssDisc, 4)
                                                 : QCPScatterStyle(QCPScatterStyle::ssNone));
}

void ChartControl::Refresh() {
    SyncPlot();
    replot(QCustomPlot::rpImmediateRefresh);
    // Restarting the timer and clearing pending_ keep DrawIfDue from drawing again until a new
    // request and a full frame have passed.
    sinceDrawn_.start();
    pending_ = false;
}

// Draws now when the last draw is a frame old; otherwise pending_ stays set for DrawIfDue to act
// on the next time it is called.
void ChartControl::RequestRefresh() {
    pending_ = true;
    DrawIfDue();
}

void ChartControl::DrawIfDue() {
    // An unstarted timer means nothing has been drawn yet, so the first request draws at once.
    if (pending_ && (!sinceDrawn_.isValid() || sinceDrawn_.elapsed() >= kFrameMilliseconds)) Refresh();
}

QImage ChartControl::Picture(double scale, const QDateTime& stored) {
    // Drawn through the chart's own layer buffers at the picture's scale,
    // which is many times faster than QCustomPlot's export for long series.
    SyncPlot();
    // The stored time goes into the caption only for the picture and is removed again after
    // rendering.
    SyncCaption(stored);
    const double screenRatio = bufferDevicePixelRatio();
    const QPen screenPen = graph_->pen();
    QPen picturePen = screenPen;
    picturePen.setWidthF(kPictureLineWidth);
    graph_->setPen(picturePen);
    setPlottingHint(QCP::phFastPolylines, true);
    setBufferDevicePixelRatio(scale);
    // Rebuilds the layer buffers at the picture's ratio and hint before render paints the control
    // into the image.
    replot(QCustomPlot::rpQueuedRefresh);

    QImage picture(size() * scale, QImage::Format_ARGB32_Premultiplied);
    // Rendering at this ratio paints the control's logical size into the larger image; the ratio
    // goes back to 1 so the image reports its real pixel size.
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::white);
    render(&picture);
    picture.setDevicePixelRatio(1.0);
    // Makes the picture paste at kPictureMetres wide: 1600 pixels give 10000 dots per metre, which
    // is 0.16 m.
    const int dotsPerMetre = qRound(picture.width() / kPictureMetres);
    picture.setDotsPerMeterX(dotsPerMetre);
    picture.setDotsPerMeterY(dotsPerMetre);

    // The screen state goes back in reverse order of the changes above, then a queued replot
    // redraws at the screen's ratio.
    SyncCaption({});
    setBufferDevicePixelRatio(screenRatio);
    setPlottingHint(QCP::phFastPolylines, false);
    graph_->setPen(screenPen);
    replot(QCustomPlot::rpQueuedRefresh);
    return picture;
}

QImage ChartControl::DocumentPicture(const QDateTime& stored) {
    // Multiplying by the screen's device ratio gives a denser picture on a high-density screen.
    return Picture(kDocumentScale * devicePixelRatioF(), stored);
}

// Gives the lines that go with the tables: figures, span, context, stored time and comment, in
// that order, leaving out each one that is empty.
std::vector<std::string> ChartControl::TableNotes(const QDateTime& stored) const {
    ChartCaption caption = captionSource_ ? captionSource_() : ChartCaption{};
    std::vector<std::string> notes;
    const QString span = caption.span.isEmpty() ? QString() : QStringLiteral("On the chart: ") + caption.span;
    for (const QString& line : {caption.figures, span, caption.context}) {
        if (!line.isEmpty()) notes.push_back(line.toStdString());
    }
    if (stored.isValid()) {
        notes.push_back("Stored " + stored.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString());
    }
    if (!rows_.Footnote().empty()) notes.push_back("Comment: " + rows_.Footnote());
    return notes;
}

std::unique_ptr<QMimeData> ChartControl::ClipboardData() {
    // One timestamp serves the picture, the text and the sheet, so all three show the same stored
    // time.
    const QDateTime stored = QDateTime::currentDateTime();
    auto mime = std::make_unique<QMimeData>();
    mime->setImageData(DocumentPicture(stored));
    const std::vector<std::string> notes = TableNotes(stored);
    mime->setText(QString::fromStdString(ClipboardText(rows_, LocaleDecimalPoint(), notes)));
    // The same rows and notes also go in as a BIFF8 sheet under kSpreadsheetMimeType, beside the
    // image and text, so a spreadsheet can paste them as cells.
    const std::string sheet = Biff8Stream(SheetRows(rows_, notes));
    mime->setData(QString::fromLatin1(kSpreadsheetMimeType),
                  QByteArray(sheet.data(), static_cast<qsizetype>(sheet.size())));
    return mime;
}

// The clipboard takes ownership of the released mime data.
void ChartControl::CopyToClipboard() { QApplication::clipboard()->setMimeData(ClipboardData().release()); }

}  // namespace zarvel
