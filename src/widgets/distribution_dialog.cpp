#include "widgets/distribution_dialog.h"

#include <qcustomplot.h>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "base/duration_text.h"
#include "report/report_text.h"
#include "widgets/document_picture.h"
#include "widgets/plot_colours.h"
#include "widgets/qt_text.h"

namespace zarvel {
namespace {

// Times on a logarithmic axis, in the unit that fits each: at 1, 2 and 5
// (and 3 within a decade) times each power of ten where the axis spans a few decades ("100 µs",
// "200 µs", "500 µs", "1 ms"), at powers of ten where it spans more, and
// every few decades across the widest; sub-ticks at the whole multiples
// between.
class LogTimeTicker : public QCPAxisTicker {
protected:
    QVector<double> createTickVector(double, const QCPRange& range) override {
        QVector<double> ticks;
        if (!(range.lower > 0) || !(range.upper > range.lower)) return ticks;
        const int first = static_cast<int>(std::floor(std::log10(range.lower)));
        const int last = static_cast<int>(std::ceil(std::log10(range.upper)));
        const int decades = last - first;
        const double many[] = {1, 2, 3, 5};
        const double few[] = {1, 2, 5};
        const double one[] = {1};
        const std::span<const double> multiples = decades <= 1   ? std::span<const double>(many)
                                                  : decades <= 3 ? std::span<const double>(few)
                                                                 : one;
        const int every = decades <= 8 ? 1 : (decades + 7) / 8;
        for (int power = first; power <= last; ++power) {
            if (power % every != 0) continue;
            for (double multiple : multiples) ticks << multiple * std::pow(10.0, power);
        }
        decades_ = decades;
        return ticks;
    }
    QVector<double> createSubTickVector(int, const QVector<double>& ticks) override {
        QVector<double> subTicks;
        if (ticks.isEmpty() || decades_ > 6) return subTicks;
        const int first = static_cast<int>(std::floor(std::log10(ticks.front()) + 1e-9)) - 1;
        const int last = static_cast<int>(std::floor(std::log10(ticks.back()) + 1e-9)) + 1;
        for (int power = first; power <= last; ++power) {
            for (int multiple = 1; multiple <= 9; ++multiple) {
                const double value = multiple * std::pow(10.0, power);
                const bool isTick = std::any_of(ticks.begin(), ticks.end(), [&](double tick) {
                    return std::abs(tick - value) <= value * 1e-9;
                });
                if (!isTick) subTicks << value;
            }
        }
        return subTicks;
    }
    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        return ToQString(DurationIn(tick, WindowStyle()));
    }

private:
    int decades_ = 0;
};

// The median's green and the p99's orange, on white; lighter where the
// background is dark.
const QColor kMedianColour(0, 120, 60);
const QColor kMedianOnDark(80, 200, 120);
const QColor kP99Colour(190, 70, 0);
const QColor kP99OnDark(255, 150, 70);

// The axis spans at least this factor, so that a run of nearly equal samples
// still shows its bars among ticks.
constexpr double kLeastSpan = 4.0;

}  // namespace

DistributionDialog::DistributionDialog(const RunTally& tally, ViewHooks hooks, QWidget* parent)
    : QDialog(parent), tally_(tally), histogram_(tally.Histogram()), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("DistributionDialog"));
    setWindowTitle(QStringLiteral("Distribution of the write times · Zarvel"));
    setModal(false);

    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("Plot"));
    plot_->setAccessibleName(QStringLiteral("Distribution of the write times"));
    plot_->setMinimumSize(480, 300);

    for (QCPAxis* axis : {plot_->xAxis, plot_->yAxis})
        axis->grid()->setPen(QPen(Qt::lightGray, 0, Qt::SolidLine));
    plot_->xAxis->setScaleType(QCPAxis::stLogarithmic);
    plot_->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new LogTimeTicker));
    plot_->xAxis->setLabel(QStringLiteral("Time to write one test file (logarithmic)"));

    // Under the bars, so that a lifted bar's own step stays on top.
    leastBars_ = plot_->addGraph();
    leastBars_->setObjectName(QStringLiteral("LeastBars"));
    leastBars_->setLineStyle(QCPGraph::lsStepLeft);
    connect(plot_, &QCustomPlot::afterLayout, this, &DistributionDialog::LiftShortBars);
    connect(plot_, &QCustomPlot::afterLayout, this, &DistributionDialog::PlaceMarkLabels);

    bars_ = plot_->addGraph();
    bars_->setObjectName(QStringLiteral("Bars"));
    bars_->setName(QStringLiteral("samples"));
    bars_->setLineStyle(QCPGraph::lsStepLeft);

    auto marker = [this](const char* name, QCPItemStraightLine*& line, QCPItemText*& label) {
        line = new QCPItemStraightLine(plot_);
        line->setObjectName(QString::fromLatin1(name) + QStringLiteral("Line"));
        label = new QCPItemText(plot_);
        label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
        label->position->setTypeX(QCPItemPosition::ptPlotCoords);
        label->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        label->setPadding(QMargins(4, 2, 4, 2));
    };
    marker("Median", medianLine_, medianLabel_);
    marker("P99", p99Line_, p99Label_);
    // The labels above both lines, so that neither line runs through a label.
    plot_->addLayer(QStringLiteral("labels"), plot_->layer(QStringLiteral("main")), QCustomPlot::limAbove);
    for (QCPItemText* label : {medianLabel_, p99Label_}) label->setLayer(QStringLiteral("labels"));

    empty_ = new QCPItemText(plot_);
    empty_->setObjectName(QStringLiteral("NoSamples"));
    empty_->position->setType(QCPItemPosition::ptAxisRectRatio);
    empty_->position->setCoords(0.5, 0.5);

    title_ = new QCPTextElement(plot_, QString());
    title_->setObjectName(QStringLiteral("Title"));
    title_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    title_->setMargins(QMargins(8, 4, 8, 0));
    context_ = new QCPTextElement(plot_, QString());
    context_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    context_->setMargins(QMargins(8, 1, 8, 0));
    QFont smaller = context_->font();
    smaller.setPointSizeF(smaller.pointSizeF() * 0.9);
    context_->setFont(smaller);
    plot_->plotLayout()->insertRow(0);
    plot_->plotLayout()->insertRow(0);
    plot_->plotLayout()->addElement(0, 0, title_);
    plot_->plotLayout()->addElement(1, 0, context_);
    plot_->plotLayout()->setRowSpacing(0);
    for (int row : {0, 1}) plot_->plotLayout()->setRowStretchFactor(row, 0.001);

    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    auto* save = new QPushButton(QStringLiteral("Save picture…"), this);
    save->setObjectName(QStringLiteral("SavePicture"));
    connect(copy, &QPushButton::clicked, this, &DistributionDialog::Copy);
    connect(save, &QPushButton::clicked, this, &DistributionDialog::SavePicture);
    logarithmic_ = new QCheckBox(QStringLiteral("Logarithmic counts"), this);
    logarithmic_->setObjectName(QStringLiteral("LogarithmicCounts"));
    logarithmic_->setChecked(true);
    connect(logarithmic_, &QCheckBox::toggled, this, [this] {
        ShowCountScale();
        Refresh();
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plot_, 1);
    layout->addWidget(logarithmic_);
    AddViewButtons(this, layout, copy, save);
    resize(720, 460);

    ApplyColours(PlotColours::Screen(palette()));
    ShowCountScale();
    Refresh();
}

void DistributionDialog::SetLogarithmicCounts(bool logarithmic) { logarithmic_->setChecked(logarithmic); }

bool DistributionDialog::LogarithmicCounts() const { return logarithmic_->isChecked(); }

void DistributionDialog::ShowCountScale() {
    QCPAxis* axis = plot_->yAxis;
    if (LogarithmicCounts()) {
        auto ticker = QSharedPointer<QCPAxisTickerLog>::create();
        ticker->setLogBase(10);
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(ticker);
        // Whole counts: "100000", not "1e+05".
        axis->setNumberFormat(QStringLiteral("f"));
        axis->setNumberPrecision(0);
        axis->setLabel(
            QStringLiteral("Samples in each bar (%1 bars an octave, logarithmic)").arg(kBarsPerOctave));
    } else {
        auto ticker = QSharedPointer<QCPAxisTicker>::create();
        ticker->setTickCount(5);
        axis->setScaleType(QCPAxis::stLinear);
        axis->setTicker(ticker);
        axis->setNumberFormat(QStringLiteral("g"));
        axis->setNumberPrecision(6);
        axis->setLabel(QStringLiteral("Samples in each bar (%1 bars an octave)").arg(kBarsPerOctave));
    }
}

void DistributionDialog::LiftShortBars() {
    // The count that stands kLeastBarPixels above the bars' base, as the
    // axis is laid out now; a bar with samples below it is drawn that tall.
    const QCPAxis* axis = plot_->yAxis;
    const double base = axis->scaleType() == QCPAxis::stLogarithmic ? axis->range().lower : 0.0;
    const double least = axis->pixelToCoord(axis->coordToPixel(base) - kLeastBarPixels);
    QVector<double> keys, values;
    for (auto point = bars_->data()->constBegin(); point != bars_->data()->constEnd(); ++point) {
        keys << point->key;
        values << (point->value > 0 && point->value < least ? least : 0.0);
    }
    leastBars_->setData(keys, values, true);
}

void DistributionDialog::PlaceMarkLabels() {
    // Each label beside its line: right of it where it fits on the plot and
    // clear of the other line, else left of it where that is clear; where
    // neither side is clear it stays where Refresh put it.
    const QRect plot = plot_->axisRect()->rect();
    const struct {
        QCPItemText* label;
        QCPItemStraightLine* other;
    } marks[] = {{medianLabel_, p99Line_}, {p99Label_, medianLine_}};
    for (const auto& mark : marks) {
        if (!mark.label->visible()) continue;
        const double x = plot_->xAxis->coordToPixel(mark.label->position->key());
        const double otherX = plot_->xAxis->coordToPixel(mark.other->point1->key());
        const QMargins padding = mark.label->padding();
        const double width = QFontMetrics(mark.label->font()).horizontalAdvance(mark.label->text()) +
                             padding.left() + padding.right() + 2;
        auto clear = [&](bool right) {
            const double left = right ? x : x - width;
            const bool crossed = otherX >= left - 2 && otherX <= left + width + 2;
            return left >= plot.left() && left + width <= plot.right() && !crossed;
        };
        if (clear(true)) {
            mark.label->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        } else if (clear(false)) {
            mark.label->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
        }
    }
}

void DistributionDialog::ApplyColours(const PlotColours& colours) {
    ApplyFrameColours(*plot_, colours);
    bars_->setPen(QPen(colours.line, 1.0));
    QColor fill = colours.line;
    fill.setAlpha(110);
    bars_->setBrush(fill);
    leastBars_->setPen(bars_->pen());
    leastBars_->setBrush(fill);
    QColor labelBackground = colours.background;
    labelBackground.setAlpha(220);
    const struct {
        QCPItemStraightLine* line;
        QCPItemText* label;
        QColor colour;
    } marks[] = {
        {medianLine_, medianLabel_, FirstReadableOn(colours.background, {kMedianColour, kMedianOnDark})},
        {p99Line_, p99Label_, FirstReadableOn(colours.background, {kP99Colour, kP99OnDark})}};
    for (const auto& mark : marks) {
        mark.line->setPen(QPen(mark.colour, 1.5, Qt::DashLine));
        mark.label->setColor(mark.colour);
        mark.label->setBrush(labelBackground);
    }
    empty_->setColor(colours.context);
    title_->setTextColor(colours.figures);
    context_->setTextColor(colours.context);
}

void DistributionDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        ApplyColours(PlotColours::Screen(palette()));
        plot_->replot(QCustomPlot::rpQueuedRefresh);
    }
    QDialog::changeEvent(event);
}

QString DistributionDialog::Title() const {
    return ToQString(DistributionTitle(ReportOf(tally_), WindowStyle(), SamplesWhere(hooks_)));
}

void DistributionDialog::Refresh() {
    const RunFigures figures = FiguresOf(histogram_);
    shown_ = histogram_.Bars(kBarsPerOctave);

    // Zero's bar has no place on a logarithmic axis: the title counts it.
    long long zeros = 0;
    QVector<double> keys, values;
    for (const HistogramBar& bar : shown_) {
        if (bar.high == 0.0) {
            zeros = bar.count;
            continue;
        }
        keys << bar.low;
        values << static_cast<double>(bar.count);
    }
    double highest = 1.0;
    for (double value : values) highest = std::max(highest, value);
    if (!keys.isEmpty()) {
        // The last bar's right edge, so that its step is drawn to its end.
        keys << shown_.back().high;
        values << values.back();
    }
    bars_->setData(keys, values, true);

    QString title = Title();
    if (zeros > 0) title += QStringLiteral(" · %1 of 0 s not drawn").arg(QLocale().toString(zeros));
    title_->setText(title);
    context_->setText(hooks_.context ? hooks_.context() : QString());

    const bool drawn = !keys.isEmpty();
    empty_->setVisible(figures.count == 0);
    empty_->setText(QStringLiteral("No samples yet"));
    for (QCPAbstractItem* item :
         std::initializer_list<QCPAbstractItem*>{medianLine_, p99Line_, medianLabel_, p99Label_})
        item->setVisible(drawn && figures.median > 0);

    double low = drawn ? keys.front() : 1e-4;
    double high = drawn ? keys.back() : 1e-2;
    if (high / low < kLeastSpan) {
        const double middle = std::sqrt(low * high);
        low = middle / std::sqrt(kLeastSpan);
        high = middle * std::sqrt(kLeastSpan);
    }
    plot_->xAxis->setRange(low / 1.15, high * 1.15);
    // The same room above the highest bar on either axis; a logarithmic one
    // starts below a count of 1, so that a single sample is a bar.
    if (LogarithmicCounts())
        plot_->yAxis->setRange(kLeastCount, kLeastCount * std::pow(highest / kLeastCount, 1.18));
    else
        plot_->yAxis->setRange(0.0, highest * 1.18);

    const struct {
        QCPItemStraightLine* line;
        QCPItemText* label;
        const char* name;
        double seconds;
        double height;  // of the label, in parts of the plot's height
    } marks[] = {{medianLine_, medianLabel_, "median", figures.median, 0.02},
                 {p99Line_, p99Label_, "p99", figures.p99, 0.11}};
    const QCPRange shown = plot_->xAxis->range();
    for (const auto& mark : marks) {
        mark.line->point1->setCoords(mark.seconds, 0.0);
        mark.line->point2->setCoords(mark.seconds, 1.0);
        mark.label->position->setCoords(mark.seconds, mark.height);
        // Right of its line, or left of it in the right third, so that it
        // stays on the plot; PlaceMarkLabels moves it off the other line.
        const double across = std::log(mark.seconds / shown.lower) / std::log(shown.upper / shown.lower);
        mark.label->setPositionAlignment((across > 2.0 / 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
        mark.label->setText(QStringLiteral("%1 %2").arg(QString::fromLatin1(mark.name),
                                                        ToQString(DurationIn(mark.seconds, WindowStyle()))));
    }
    plot_->replot(QCustomPlot::rpImmediateRefresh);
}

QImage DistributionDialog::Picture() {
    // Dark on white whatever the screen's palette.
    const double scale = kDocumentPictureScale * devicePixelRatioF();
    ApplyColours(PlotColours::Picture());
    QImage picture = plot_->toPixmap(plot_->width(), plot_->height(), scale).toImage();
    ApplyColours(PlotColours::Screen(palette()));
    SizeForDocuments(picture);
    return picture;
}

std::unique_ptr<QMimeData> DistributionDialog::ClipboardData() {
    auto mime = std::make_unique<QMimeData>();
    mime->setImageData(Picture());
    mime->setText(ToQString(BarsText(shown_, LocaleDecimalPoint())));
    return mime;
}

void DistributionDialog::Copy() { QApplication::clipboard()->setMimeData(ClipboardData().release()); }

void DistributionDialog::SavePicture() {
    const std::filesystem::path path = hooks_.chooseSave(QStringLiteral("Save the distribution's picture"),
                                                         hooks_.folder() / "zarvel-distribution.png");
    if (path.empty()) return;
    if (!IsSvgPath(path)) {
        if (std::optional<std::string> problem = SavePng(Picture(), path)) hooks_.report(*problem);
        return;
    }
    // Dark on white, as the PNG; QCustomPlot draws into the SVG through its own painter.
    ApplyColours(PlotColours::Picture());
    std::optional<std::string> problem = SaveSvg(
        plot_->size(), windowTitle(),
        [this](QPaintDevice& device) {
            QCPPainter painter(&device);
            plot_->toPainter(&painter, plot_->width(), plot_->height());
        },
        path);
    ApplyColours(PlotColours::Screen(palette()));
    if (problem) hooks_.report(*problem);
}

}  // namespace zarvel
