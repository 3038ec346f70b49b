#pragma once

#include <QDialog>

#include <functional>
#include <optional>

#include "engine/kernel_stacks/sleep_table.h"

class QLabel;
class QTableWidget;

namespace zarvel {

// Where it slept…: the run's table of where the kernel put the measuring
// thread to sleep (--kernel-stacks, or the menu's "Kernel stacks"), places
// by total time: the time, the sleeps, the top kernel frames and who woke
// the longest of them. One window, not modal; the main window refreshes it
// at its pumps; Copy and Close under the table. `source` gives the table as it is now, none while the
// kernel stacks are off.
class SleepsDialog : public QDialog {
    Q_OBJECT

public:
    using Source = std::function<std::optional<SleepTable>()>;
    explicit SleepsDialog(Source source, QWidget* parent = nullptr);

    // The table as `source` has it now, before it returns.
    void Refresh();

    // "12 sleeps, 25.6 ms inside the samples; 3 sleeps, 2 ms between them";
    // kOffHeading while the kernel stacks are off.
    QString Heading() const;
    QTableWidget& Table() { return *table_; }

    // Copy puts the heading and the places on the clipboard as text, a line
    // each, the columns apart by tabs, as a sheet takes them; Close hides the
    // window as Escape does.
    QString CopiedText() const;
    void Copy();

    // The places shown at most; the rest are summed in the heading.
    static constexpr int kShownPlaces = 200;
    static constexpr const char* kOffHeading =
        "Kernel stacks are off: turn on \u201cKernel stacks\u201d in the chart's menu "
        "(as root, or with CAP_BPF and CAP_PERFMON) and start a run.";

private:
    Source source_;
    std::optional<SleepTable> shown_;
    QLabel* heading_ = nullptr;
    QTableWidget* table_ = nullptr;
};

}  // namespace zarvel
