#include "widgets/comparison_dialog.h"

#include <qcustomplot.h>
#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

#include <algorithm>

#include "base/duration_text.h"
#include "report/run_comparison.h"
#include "report/run_report.h"
#include "widgets/plot_colours.h"
#include "widgets/qt_text.h"

namespace zarvel {
namespace {

// The times of a logarithmic axis at its powers of ten, as Distribution…'s
// say them: "100 µs", "1 ms", "10 ms".
class DurationLogTicker : public QCPAxisTickerLog {
protected:
    QString getTickLabel(double tick, const QLocale&, QChar, int) override {
        return ToQString(DurationText(tick, LocaleDecimalPoint()));
    }
};

}  // namespace

ComparisonDialog::ComparisonDialog(const RunTally& a, QString nameA, const RunTally& b, QString nameB,
                                   QWidget* parent)
    : QDialog(parent), a_(a), b_(b), nameA_(std::move(nameA)), nameB_(std::move(nameB)) {
    setObjectName(QStringLiteral("ComparisonDialog"));
    setWindowTitle(QStringLiteral("Compared · Zarvel"));
    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("ComparisonPlot"));
    plot_->setMinimumSize(560, 260);
    table_ = new QTableWidget(this);
    table_->setObjectName(QStringLiteral("ComparisonTable"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("A: %1\nB: %2").arg(nameA_, nameB_), this);
    heading->setObjectName(QStringLiteral("ComparisonHeading"));
    layout->addWidget(heading);
    layout->addWidget(plot_, 2);
    layout->addWidget(table_, 1);

    QSharedPointer<QCPAxisTickerLog> ticker(new DurationLogTicker);
    plot_->xAxis->setScaleType(QCPAxis::stLogarithmic);
    plot_->xAxis->setTicker(ticker);
    plot_->xAxis->setLabel(QStringLiteral("Time to write one test file (logarithmic)"));
    plot_->yAxis->setLabel(QStringLiteral("Share of the run's samples"));
    for (const auto& [name, colour] : {std::pair{nameA_, kLineBlue}, std::pair{nameB_, kSecondOrange}}) {
        QCPGraph* graph = plot_->addGraph();
        graph->setName(name);
        graph->setLineStyle(QCPGraph::lsStepLeft);
        graph->setPen(QPen(colour, 1.5));
        QColor fill = colour;
        fill.setAlpha(60);
        graph->setBrush(fill);
    }
    plot_->legend->setVisible(true);
    resize(720, 620);
    Refresh();
}

void ComparisonDialog::SetFacts(Facts a, Facts b) {
    factsA_ = std::move(a);
    factsB_ = std::move(b);
    Refresh();
}

void ComparisonDialog::Refresh() {
    double least = 0, most = 0, highest = 0;
    bool any = false;
    const RunTally* tallies[] = {&a_, &b_};
    for (int i = 0; i < 2; ++i) {
        const SampleHistogram& histogram = tallies[i]->Histogram();
        const std::vector<HistogramBar> bars = histogram.Bars(kBarsPerOctave);
        QVector<double> x, y;
        const double total = std::max<double>(1, static_cast<double>(histogram.Count()));
        for (const HistogramBar& bar : bars) {
            if (bar.low <= 0) continue;
            const double share = static_cast<double>(bar.count) / total;
            x << bar.low;
            y << share;
            highest = std::max(highest, share);
            least = any ? std::min(least, bar.low) : bar.low;
            most = any ? std::max(most, bar.high) : bar.high;
            any = true;
        }
        if (!bars.empty() && bars.back().high > 0) {
            x << bars.back().high;
            y << 0;
        }
        plot_->graph(i)->setData(x, y, true);
    }
    if (any) {
        plot_->xAxis->setRange(least / 1.2, most * 1.2);
        plot_->yAxis->setRange(0, highest * 1.1);
    }
    plot_->replot();

    const std::vector<ComparedFigure> rows = CompareRuns(ReportOf(a_, factsA_ ? factsA_() : RunFacts{}),
                                                         ReportOf(b_, factsB_ ? factsB_() : RunFacts{}));
    // Each value as the terminal's comparison says it, in the window's signs.
    const TextStyle style = WindowStyle();
    table_->clear();
    table_->setColumnCount(4);
    table_->setRowCount(static_cast<int>(rows.size()));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Figure"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("B / A")});
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const ComparedFigure& figure = rows[static_cast<std::size_t>(row)];
        const QString cells[] = {ToQString(figure.name),
                                 ToQString(ComparedValueText(figure, figure.a, style)),
                                 ToQString(ComparedValueText(figure, figure.b, style)),
                                 ToQString(ComparedRatioText(figure, style))};
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(row, column, item);
        }
    }
    table_->resizeColumnsToContents();
}

}  // namespace zarvel
