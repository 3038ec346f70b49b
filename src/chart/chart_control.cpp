#include "chart/chart_control.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <algorithm>
#include <cmath>

#include "chart/sample_chart.h"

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
        return QString::fromStdString(rows_.LabelAt(static_cast<int>(index) + 1));
    }

private:
    const ChartRows& rows_;
};

// Seconds in plain decimals, all with as many places as the step between
// ticks needs: "0.00005", "0.0001", "0.00015".
class SecondsTicker : public QCPAxisTicker {
protected:
    double getTickStep(const QCPRange& range) override {
        double step = QCPAxisTicker::getTickStep(range);
        decimals_ = 0;
        while (decimals_ < 12) {
            double scaled = step * std::pow(10.0, decimals_);
            if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled) break;
            ++decimals_;
        }
        return step;
    }
    QString getTickLabel(double tick, const QLocale& locale, QChar, int) override {
        if (std::abs(tick) < 1e-15) tick = 0.0;
        return locale.toString(tick, 'f', decimals_);
    }

private:
    int decimals_ = 0;
};

// Rows up to this count also get a dot per sample, so that a short chart,
// down to a single row, still shows its values.
constexpr int kDottedRows = 64;

// On screen the line is one pixel wide, which Qt draws fastest; the picture,
// drawn at twice the scale, gets a line of about two of its pixels.
constexpr double kScreenLineWidth = 1.0;
constexpr double kPictureLineWidth = 1.05;

}  // namespace

QFont DesignFont(int pointSize) {
    static const bool substituted = [] {
        QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arimo", "Arial", "DejaVu Sans"});
        return true;
    }();
    (void)substituted;
    QFont font("MS Sans Serif", pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

ChartControl::ChartControl(QWidget* parent) : QCustomPlot(parent) {
    const QFont font = DesignFont(8);
    setFont(font);
    setBackground(Qt::white);
    setNoAntialiasingOnDrag(true);

    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->setTickLabelFont(font);
        axis->setLabelFont(font);
        axis->setBasePen(QPen(QColor(90, 90, 90)));
        axis->setTickPen(QPen(QColor(90, 90, 90)));
        axis->setSubTickPen(QPen(QColor(150, 150, 150)));
        axis->grid()->setPen(QPen(QColor(225, 225, 225), 0, Qt::SolidLine));
    }
    xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new RowLabelTicker(rows_)));
    xAxis->ticker()->setTickCount(8);
    yAxis->setTicker(QSharedPointer<QCPAxisTicker>(new SecondsTicker));
    yAxis->ticker()->setTickCount(6);
    xAxis->setLabel("Sample");
    yAxis->setLabel("Seconds");

    graph_ = addGraph();
    graph_->setPen(QPen(QColor(0, 84, 166), kScreenLineWidth));
    graph_->setAdaptiveSampling(true);

    footnote_ = new QCPTextElement(this, QString(), font);
    footnote_->setTextColor(QColor(40, 40, 40));
    footnote_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine);
    plotLayout()->insertRow(1);
    plotLayout()->addElement(1, 0, footnote_);
    plotLayout()->setRowSpacing(0);
    footnote_->setMargins(QMargins(8, 0, 8, 4));
}

void ChartControl::SyncPlot() {
    if (rows_.Footnote() != drawnFootnote_) {
        drawnFootnote_ = rows_.Footnote();
        footnote_->setText(QString::fromStdString(drawnFootnote_));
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
    double low = 0.0;
    double high = 0.0;
    for (std::span<const double> run : {newer, older}) {
        for (double value : run) {
            point->value = value;
            ++point;
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    if (high <= low) high = low + 1.0;
    yAxis->setRange(low, high + (high - low) * 0.08);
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
}

void ChartControl::StoreChart(const std::string& comment) {
    rows_.SetFootnote(comment);
    Refresh();
    CopyToClipboard();
}

QImage ChartControl::Picture(double scale) {
    // Drawn through the chart's own layer buffers at the picture's scale,
    // which is many times faster than QCustomPlot's export for long series.
    SyncPlot();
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

    setBufferDevicePixelRatio(screenRatio);
    setPlottingHint(QCP::phFastPolylines, false);
    graph_->setPen(screenPen);
    replot(QCustomPlot::rpQueuedRefresh);
    return picture;
}

std::unique_ptr<QMimeData> ChartControl::ClipboardData() {
    auto mime = std::make_unique<QMimeData>();
    mime->setImageData(Picture(2.0 * devicePixelRatioF()));
    mime->setText(QString::fromStdString(ClipboardText(rows_)));
    return mime;
}

void ChartControl::CopyToClipboard() { QApplication::clipboard()->setMimeData(ClipboardData().release()); }

}  // namespace zarvel
