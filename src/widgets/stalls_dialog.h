#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "engine/tally/run_tally.h"
#include "widgets/view_hooks.h"

class QLabel;
class QSortFilterProxyModel;
class QTableView;

namespace zarvel {

class LargestModel;

// Stalls…: every stall of the run and its largest samples as its tally
// keeps them (StallWatch::Listed and Largest), with their
// times of day, in a list that sorts by any column's numbers (a click on its
// heading), the stalls in bold; Copy puts the list, as sorted, on the
// clipboard as text and as a table, Save as CSV… writes it to a file. One
// window, not modal; the main window refreshes it at its pumps.
class StallsDialog : public QDialog {
    Q_OBJECT

public:
    StallsDialog(const RunTally& tally, ViewHooks hooks, QWidget* parent = nullptr);
    ~StallsDialog() override;

    // Shows the tally's list as it is now; nothing is redrawn when it is the
    // list shown already.
    void Refresh();

    // The samples in the order the list shows them.
    std::vector<JudgedSample> ShownSamples() const;

    void Copy();
    void SaveCsv();

private:
    void FitColumns();

    const RunTally& tally_;
    ViewHooks hooks_;
    LargestModel* model_ = nullptr;
    QSortFilterProxyModel* sorted_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* heading_ = nullptr;
    long long shownStalls_ = -1;
    long long shownCount_ = -1;
    std::string shownWhere_;
    std::size_t shownListed_ = static_cast<std::size_t>(-1);
    std::vector<JudgedSample> shownLargest_;
};

}  // namespace zarvel
