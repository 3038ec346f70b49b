#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
    NotANumber,          // a value text that is neither empty nor one finite number
};

std::string RefusalText(ChartRefusal refusal);

// Where a row's sample came from, for saving the chart's samples with the columns of the log.
struct RowStamp {
    std::chrono::system_clock::time_point when{};
    long long run = 0;     // from 1 for each start of the program
    long long number = 0;  // the sample's number in its run, from 1
    double sizeKilobytes = 0.0;
    std::uint32_t folder = 0;  // index into the window's list of test folders
    bool sync = false;
};

// The data of the chart control: one series of rows, each with a label and a
// value, addressed through the current row as the window's chart has always
// been. A row holds a sample or no sample at all: a row that was laid out and
// not yet reached by a sample is not a sample of 0 s. The values are kept as
// numbers in a ring, so that a new sample shifts in with one write instead of
// a copy of every row.
class ChartRows {
public:
    static constexpr int kMaxRows = 32767;
    static constexpr int kDesignRows = 301;

    ChartRows();

    int RowCount() const { return static_cast<int>(labels_.size()); }
    // Rows kept keep their labels and values; new rows have no label and no sample.
    [[nodiscard]] std::optional<ChartRefusal> SetRowCount(int count);

    int Row() const { return row_; }
    [[nodiscard]] std::optional<ChartRefusal> SetRow(int row);

    const std::string& RowLabel() const { return labels_[static_cast<std::size_t>(row_ - 1)]; }
    void SetRowLabel(std::string label) {
        labels_[static_cast<std::size_t>(row_ - 1)] = std::move(label);
        ++revision_;
    }

    // The current row's value as its decimal text, empty for no sample; a text
    // read here is taken unchanged by SetData.
    std::string Data() const;
    [[nodiscard]] std::optional<ChartRefusal> SetData(std::string_view text);

    const std::string& Footnote() const { return footnote_; }
    void SetFootnote(std::string text) { footnote_ = std::move(text); }

    // Every value moves one row towards row 1, the first row's value is
    // dropped and `text`'s number goes into the last row, with its stamp.
    [[nodiscard]] std::optional<ChartRefusal> ShiftIn(std::string_view text, const RowStamp& stamp = {});

    // Direct reads for drawing and copying, rows counted from 1. A row without
    // a sample reads as NaN.
    static bool IsSample(double value) { return !std::isnan(value); }
    double ValueAt(int row) const { return values_[Slot(row)]; }
    const RowStamp& StampAt(int row) const { return stamps_[Slot(row)]; }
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
    std::vector<double> values_;    // ring: row 1 at head_
    std::vector<RowStamp> stamps_;  // the same ring
    std::size_t head_ = 0;
    int row_ = 1;
    std::string footnote_;
    unsigned long long revision_ = 0;
};

}  // namespace zarvel
