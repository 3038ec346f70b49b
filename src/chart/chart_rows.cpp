#include "chart/chart_rows.h"

#include <algorithm>

#include "base/decimal_text.h"
#include "base/number.h"

namespace zarvel {

std::string RefusalText(ChartRefusal refusal) {
    switch (refusal) {
        case ChartRefusal::RowCountOutOfRange:
            return "The chart takes from 1 to " + DecimalText(ChartRows::kMaxRows) + " rows.";
        case ChartRefusal::RowOutOfRange:
            return "The chart has no such row.";
        case ChartRefusal::NotANumber:
            return "The chart takes only numbers as values.";
    }
    return "The chart refused the request.";
}

ChartRows::ChartRows() : labels_(kDesignRows), values_(kDesignRows, 0.0) {}

std::optional<ChartRefusal> ChartRows::SetRowCount(int count) {
    if (count < 1 || count > kMaxRows) return ChartRefusal::RowCountOutOfRange;
    if (count == RowCount()) return std::nullopt;
    std::rotate(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(head_), values_.end());
    head_ = 0;
    values_.resize(static_cast<std::size_t>(count), 0.0);
    labels_.resize(static_cast<std::size_t>(count));
    row_ = std::min(row_, count);
    ++revision_;
    return std::nullopt;
}

std::optional<ChartRefusal> ChartRows::SetRow(int row) {
    if (row < 1 || row > RowCount()) return ChartRefusal::RowOutOfRange;
    row_ = row;
    return std::nullopt;
}

std::string ChartRows::Data() const { return ValueText(ValueAt(row_)); }

std::optional<ChartRefusal> ChartRows::SetData(std::string_view text) {
    std::optional<double> value = ParseWholeNumber(text);
    if (!value) return ChartRefusal::NotANumber;
    values_[Slot(row_)] = *value;
    ++revision_;
    return std::nullopt;
}

std::optional<ChartRefusal> ChartRows::ShiftIn(std::string_view text) {
    std::optional<double> value = ParseWholeNumber(text);
    if (!value) return ChartRefusal::NotANumber;
    // The slot of row 1 becomes the last row.
    values_[head_] = *value;
    head_ = head_ + 1 == values_.size() ? 0 : head_ + 1;
    ++revision_;
    return std::nullopt;
}

std::pair<std::span<const double>, std::span<const double>> ChartRows::Values() const {
    std::span<const double> all(values_);
    return {all.subspan(head_), all.first(head_)};
}

}  // namespace zarvel
