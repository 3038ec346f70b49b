#include "app/fleet_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <variant>

#include "app/fleet_query.h"
#include "base/decimal_text.h"

namespace zarvel {
namespace {

const QString kAddressKey = QStringLiteral("fleet/address");

// The address of this start's last Fleet…, in memory alone.
QString& AddressThisStart() {
    static QString address;
    return address;
}

// A cell that sorts by its number and shows its text.
class NumberItem : public QTableWidgetItem {
public:
    NumberItem(const QString& text, double value) : QTableWidgetItem(text), value_(value) {
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    bool operator<(const QTableWidgetItem& other) const override {
        const auto* number = dynamic_cast<const NumberItem*>(&other);
        if (!number) return QTableWidgetItem::operator<(other);
        // No value sorts below every value.
        if (std::isnan(value_)) return !std::isnan(number->value_);
        if (std::isnan(number->value_)) return false;
        return value_ < number->value_;
    }

private:
    double value_;
};

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString FleetDialog::LastAddress() {
    if (!AddressThisStart().isEmpty()) return AddressThisStart();
    return QSettings().value(kAddressKey).toString();
}

FleetDialog::FleetDialog(QWidget* parent)
    : QDialog(parent),
      address_(new QLineEdit(LastAddress(), this)),
      since_(new QLineEdit(QStringLiteral("24h"), this)),
      remember_(new QCheckBox(QStringLiteral("Remember the address"), this)),
      ask_(new QPushButton(QStringLiteral("Ask"), this)),
      status_(new QLabel(this)),
      table_(new QTableWidget(0, 10, this)) {
    setWindowTitle(QStringLiteral("Fleet"));
    address_->setPlaceholderText(QStringLiteral("http://prometheus:9090"));
    remember_->setChecked(QSettings().contains(kAddressKey));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Prometheus:"), address_);
    form->addRow(QStringLiteral("Over the last:"), since_);
    auto* row = new QHBoxLayout;
    row->addWidget(remember_);
    row->addStretch();
    row->addWidget(ask_);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("instance"), QStringLiteral("folder"), QStringLiteral("device"),
         QStringLiteral("p50"), QStringLiteral("p99"), QStringLiteral("p99.9"), QStringLiteral("stalls/h"),
         QStringLiteral("errors"), QStringLiteral("in progress"), QStringLiteral("stalls/h by cause")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(row);
    layout->addWidget(status_);
    layout->addWidget(table_, 1);
    resize(900, 420);
    connect(ask_, &QPushButton::clicked, this, &FleetDialog::Ask);
    connect(address_, &QLineEdit::returnPressed, this, &FleetDialog::Ask);
}

FleetDialog::~FleetDialog() {
    // A question in flight is let finish: it reads the network alone, up to its timeout.
    if (asking_) asking_->wait();
}

void FleetDialog::Ask() {
    if (asking_) return;
    const std::string address = address_->text().trimmed().toStdString();
    const std::string since = since_->text().trimmed().toStdString();
    if (std::string problem = FleetAddressProblem(address); !problem.empty()) {
        status_->setText(
            QStringLiteral("The address %1 cannot be asked: %2").arg(Text(address), Text(problem)));
        emit Answered();
        return;
    }
    if (FleetSinceSeconds(since) < 0) {
        status_->setText(
            QStringLiteral("\"%1\" is no window: it takes a whole number and one of s, m, h, d, w, "
                           "from a minute up to a year: 90m, 24h, 7d.")
                .arg(Text(since)));
        emit Answered();
        return;
    }
    AddressThisStart() = Text(address);
    if (remember_->isChecked()) {
        QSettings().setValue(kAddressKey, Text(address));
    } else {
        QSettings().remove(kAddressKey);
    }
    status_->setText(
        QStringLiteral("Asking %1 for the probes over the last %2…").arg(Text(address), Text(since)));
    ask_->setEnabled(false);
    auto answer = std::make_shared<std::variant<std::vector<FleetProbe>, std::string>>();
    asking_ = QThread::create([answer, address, since] { *answer = AskFleet(address, since); });
    connect(asking_, &QThread::finished, this, [this, answer] {
        asking_->deleteLater();
        asking_ = nullptr;
        ask_->setEnabled(true);
        if (auto* failure = std::get_if<std::string>(answer.get())) {
            status_->setText(Text(*failure));
            table_->setRowCount(0);
        } else {
            Show(std::get<std::vector<FleetProbe>>(*answer));
        }
        emit Answered();
    });
    asking_->start();
}

void FleetDialog::Show(const std::vector<FleetProbe>& probes) {
    table_->setSortingEnabled(false);
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(probes.size()));
    for (int i = 0; i < static_cast<int>(probes.size()); ++i) {
        const FleetProbe& probe = probes[static_cast<std::size_t>(i)];
        table_->setItem(i, 0, new QTableWidgetItem(Text(probe.instance)));
        table_->setItem(i, 1, new QTableWidgetItem(Text(probe.folder)));
        table_->setItem(i, 2, new QTableWidgetItem(Text(probe.device)));
        const double quantiles[] = {probe.p50, probe.p99, probe.p999};
        for (int q = 0; q < 3; ++q) {
            QString text = Text(FleetSecondsText(quantiles[q]));
            if (probe.native && !std::isnan(quantiles[q])) text += QStringLiteral(" n");
            table_->setItem(i, 3 + q, new NumberItem(text, quantiles[q]));
        }
        table_->setItem(i, 6,
                        new NumberItem(Text(PlainValueText(std::round(probe.stallsPerHourTotal * 10) / 10)),
                                       probe.stallsPerHourTotal));
        table_->setItem(
            i, 7, new NumberItem(Text(DecimalText(static_cast<long long>(probe.errors))), probe.errors));
        table_->setItem(i, 8,
                        new NumberItem(probe.inProgress > 0 ? Text(FleetSecondsText(probe.inProgress))
                                                            : QStringLiteral("–"),
                                       probe.inProgress));
        table_->setItem(i, 9, new QTableWidgetItem(Text(FleetStallsText(probe))));
    }
    // In the rank's order until a heading is clicked.
    table_->horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);
    table_->setSortingEnabled(true);
    table_->resizeColumnsToContents();
    status_->setText(
        QStringLiteral("%1 worst first, by p99.9; a click on a column's heading sorts by it (n: from "
                       "the native histogram).")
            .arg(probes.size() == 1 ? QStringLiteral("1 probe")
                                    : QStringLiteral("%1 probes").arg(probes.size())));
}

}  // namespace zarvel
