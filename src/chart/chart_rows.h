#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvel {

// Why the chart refused a request.
enum class ChartRefusal {
    RowCountOutOfRange,  // a row count below 1 or above kMaxRows
    RowOutOfRange,       // a current row outside 1..row count
    NotANumber,          // a value text that is not one finite number
};

std::string RefusalText(ChartRefusal refusal);

// The data of the chart control: one series of rows, each with a label and a
// value, addressed through the current row as the window's chart has always
// been. The values are kept as numbers in a ring, so that a new sample shifts
// in with one write instead of a copy of every row.
class ChartRows {
public:
    static constexpr int kMaxRows = 32767;
    static constexpr int kDesignRows = 301;

    ChartRows();

    int RowCount() const { return static_cast<int>(labels_.size()); }
    // Rows kept keep their labels and values; new rows are empty and hold 0.
    std::optional<ChartRefusal> SetRowCount(int count);

    int Row() const { return row_; }
    std::optional<ChartRefusal> SetRow(int row);

    const std::string& RowLabel() const { return labels_[static_cast<std::size_t>(row_ - 1)]; }
    void SetRowLabel(std::string label) {
        labels_[static_cast<std::size_t>(row_ - 1)] = std::move(label);
        ++revision_;
    }

    // The current row's value as its decimal text; a text read here is taken
    // unchanged by SetData.
    std::string Data() const;
    std::optional<ChartRefusal> SetData(std::string_view text);

    const std::string& Footnote() const { return footnote_; }
    void SetFootnote(std::string text) { footnote_ = std::move(text); }

    // Every value moves one row towards row 1, the first row's value is
    // dropped and `text`'s number goes into the last row.
    std::optional<ChartRefusal> ShiftIn(std::string_view text);

    // Direct reads for drawing and copying, rows counted from 1.
    double ValueAt(int row) const { return values_[Slot(row)]; }
    const std::string& LabelAt(int row) const { return labels_[static_cast<std::size_t>(row - 1)]; }
    // The values of rows 1..RowCount in order, as two runs of the ring.
    std::pair<std::span<const double>, std::span<const double>> Values() const;

    // Counts changes to the values and labels, so that a view redraws only
    // what changed.
    unsigned long long Revision() const { return revision_; }

private:
    std::size_t Slot(int row) const {
        std::size_t slot = head_ + static_cast<std::size_t>(row - 1);
        return slot < values_.size() ? slot : slot - values_.size();
    }

    std::vector<std::string> labels_;
    std::vector<double> values_;  // ring: row 1 at head_
    std::size_t head_ = 0;
    int row_ = 1;
    std::string footnote_;
    unsigned long long revision_ = 0;
};

}  // namespace zarvel
