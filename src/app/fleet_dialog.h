#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "report/fleet_table.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QThread;

namespace zarvel {

// Fleet…: the probes a Prometheus scrapes, ranked worst first as --fleet
// prints them, in a table sortable by each column. The address is asked
// for; it is kept for the next Fleet… of this start and, only when
// "Remember the address" is ticked, in the settings. The question goes to
// Prometheus on a thread of its own that only reads the network (AskFleet);
// the dialog says that it asks, and what went wrong.
class FleetDialog : public QDialog {
    Q_OBJECT

public:
    explicit FleetDialog(QWidget* parent = nullptr);
    ~FleetDialog() override;

    // The address the dialog opens with, as the last Fleet… left it.
    static QString LastAddress();

    // Asks the Prometheus at the address in the box, as the Ask button does.
    void Ask();
    QLineEdit* AddressBox() const { return address_; }
    QTableWidget* Table() const { return table_; }
    QLabel* Status() const { return status_; }

signals:
    // The answer is in the table, or its error in the status line.
    void Answered();

private:
    void Show(const std::vector<FleetProbe>& probes);

    QLineEdit* address_;
    QLineEdit* since_;
    QCheckBox* remember_;
    QPushButton* ask_;
    QLabel* status_;
    QTableWidget* table_;
    QThread* asking_ = nullptr;
};

}  // namespace zarvel
