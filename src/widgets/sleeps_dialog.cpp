#include "widgets/sleeps_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "base/counted.h"
#include "base/duration_text.h"
#include "report/kernel_stacks_text.h"
#include "widgets/qt_text.h"
#include "widgets/view_hooks.h"

namespace zarvel {
namespace {

QString Duration(double seconds) {
    return ToQString(DurationText(seconds, QLocale().decimalPoint().toStdString()));
}

QString CountText(long long count, const char* one, const char* many) {
    return ToQString(Counted(count, one, many, QLocale().toString(count).toStdString()));
}

}  // namespace

SleepsDialog::SleepsDialog(Source source, QWidget* parent) : QDialog(parent), source_(std::move(source)) {
    setObjectName(QStringLiteral("SleepsDialog"));
    setWindowTitle(QStringLiteral("Where it slept · Zarvel"));
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("Heading"));
    heading_->setWordWrap(true);
    table_ = new QTableWidget(0, 4, this);
    table_->setObjectName(QStringLiteral("Places"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Sleeps"),
                                       QStringLiteral("Where"), QStringLiteral("Woken by")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading_);
    layout->addWidget(table_);
    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    connect(copy, &QPushButton::clicked, this, &SleepsDialog::Copy);
    AddViewButtons(this, layout, copy, nullptr);
    resize(760, 360);
    Refresh();
}

void SleepsDialog::Refresh() {
    shown_ = source_();
    heading_->setText(Heading());
    const std::vector<SleepRow> rows = shown_ ? shown_->Rows() : std::vector<SleepRow>();
    const int shown = static_cast<int>(std::min<std::size_t>(rows.size(), kShownPlaces));
    table_->setRowCount(shown);
    for (int i = 0; i < shown; ++i) {
        const SleepRow& row = rows[static_cast<std::size_t>(i)];
        const QString cells[] = {Duration(row.seconds), QLocale().toString(row.count),
                                 ToQString(FramesText(row.frames)), ToQString(row.waker)};
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (column < 2) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(i, column, item);
        }
    }
    table_->resizeColumnToContents(0);
    table_->resizeColumnToContents(1);
}

QString SleepsDialog::CopiedText() const {
    QStringList lines{Heading()};
    QStringList titles;
    for (int column = 0; column < table_->columnCount(); ++column)
        titles << table_->horizontalHeaderItem(column)->text();
    lines << titles.join(QLatin1Char('\t'));
    for (int row = 0; row < table_->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table_->columnCount(); ++column) {
            const QTableWidgetItem* item = table_->item(row, column);
            cells << (item ? item->text() : QString());
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void SleepsDialog::Copy() { QApplication::clipboard()->setText(CopiedText()); }

QString SleepsDialog::Heading() const {
    if (!shown_) return QString::fromUtf8(kOffHeading);
    const SleepTable& table = *shown_;
    QString text =
        QStringLiteral("%1, %2 inside the samples; %3, %4 between them")
            .arg(CountText(table.Sleeps(), "sleep", "sleeps"), Duration(table.Seconds()),
                 CountText(table.OutsideSleeps(), "sleep", "sleeps"), Duration(table.OutsideSeconds()));
    if (table.LostSleeps() > 0)
        text += QStringLiteral(" · %1 lost, the kernel's buffer full")
                    .arg(CountText(table.LostSleeps(), "sleep", "sleeps"));
    return text;
}

}  // namespace zarvel
