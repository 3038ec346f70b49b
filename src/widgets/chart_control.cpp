#include "widgets/chart_control.h"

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

// On screen the line is one pixel wide, which Qt draws fastest.
constexpr double kScreenLineWidth = 1.0;

constexpr int kSideMargin = 8;

const QString kRowAxisLabel = QStringLiteral("Chart row (the newest sample is at the right)");

std::size_t MarkIndex(StallMark mark) {
    const auto* at = std::ranges::find(kStallMarks, mark);
    VERIFY(at != kStallMarks.end());
    return static_cast<std::size_t>(at - kStallMarks.begin());
}

}  // namespace

QStringList WrappedLines(const QString& text, const QFontMetrics& metrics, int room, LineBreaks breaks) {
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
    const QStringList pieces = breaks == LineBreaks::AfterSeparators
                                   ? text.split(kSeparators, Qt::SkipEmptyParts)
                                   : QStringList{text};
    for (const QString& piece : pieces) {
        if (breaks == LineBreaks::AfterSeparators && fits(piece)) {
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
    InstallAccessible();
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
    // The legend at the band's foot, as tall as its entries: a grid of its
    // own with the room above it.
    plot->insetLayout()->take(legend);
    auto* legendColumn = new QCPLayoutGrid;
    band_->addElement(0, 0, legendColumn);
    legendColumn->addElement(0, 0, new QCPLayoutElement(this));
    legendColumn->addElement(1, 0, legend);
    legendColumn->setRowSpacing(0);
    legendColumn->setRowStretchFactor(1, 0.001);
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
    // Drawn in the band, outside the plot, which clips items by default.
    readout_->setClipToAxisRect(false);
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
    note_->setClipToAxisRect(false);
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
    // Room for a readout of up to four lines: the sample, its split, its
    // phases and who else was writing around a stall.
    const QFontMetrics metrics(readout_->font());
    const QMargins padding = readout_->padding();
    int lines = 1;
    if (rows_.RowCount() > 0) {
        lines += RowSplitReadout(rows_, rows_.RowCount(), ".").empty() ? 0 : 1;
        lines += RowPhaseReadout(rows_, rows_.RowCount(), ".").empty() ? 0 : 1;
        lines += rows_.OthersAt(rows_.RowCount()) ? 1 : 0;
    }
    bandSpace_->setMinimumSize(1, lines * metrics.lineSpacing() + padding.top() + padding.bottom() + 4);
}

QString ChartControl::WrappedFootnote(const QString& comment, int maxLines) const {
    const QFontMetrics metrics(footnote_->font());
    const int room = std::max(1, width() - 2 * kSideMargin);
    QStringList lines = WrappedLines(comment.simplified(), metrics, room, LineBreaks::BetweenWords);
    if (maxLines > 0 && lines.size() > maxLines) {
        // More words than the lines hold: the last ends in "…" after a whole word.
        lines.resize(maxLines);
        const QString ellipsis = QStringLiteral("…");
        auto fits = [&](const QString& line) { return metrics.horizontalAdvance(line) <= room; };
        QStringList last = lines.back().split(QChar(' '));
        while (last.size() > 1 && !fits(last.join(QChar(' ')) + ellipsis)) last.removeLast();
        const QString shortened = last.join(QChar(' '));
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
    QStringList figures = WrappedLines(caption.figures, figureMetrics, room, LineBreaks::AfterSeparators);
    if (!caption.stalls.isEmpty())
        figures << WrappedLines(caption.stalls, figureMetrics, room, LineBreaks::AfterSeparators);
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

}  // namespace zarvel
