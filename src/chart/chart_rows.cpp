#include "chart/chart_rows.h"

#include <algorithm>

#include "base/decimal_text.h"
#include "base/verify.h"

namespace zarvel {

ChartRows::ChartRows() : labels_(kDesignRows, kNone), values_(kDesignRows, kNone), stamps_(kDesignRows) {}

std::size_t ChartRows::Index(int row) const {
    VERIFY(row >= 1 && row <= RowCount());
    return static_cast<std::size_t>(row - 1);
}

void ChartRows::SetRowCount(int count) {
    VERIFY(count >= 1 && count <= kMaxRows);
    if (count == RowCount()) return;
    const auto head = static_cast<std::ptrdiff_t>(head_);
    std::rotate(values_.begin(), values_.begin() + head, values_.end());
    std::rotate(stamps_.begin(), stamps_.begin() + head, stamps_.end());
    head_ = 0;
    values_.resize(static_cast<std::size_t>(count), kNone);
    stamps_.resize(static_cast<std::size_t>(count));
    labels_.resize(static_cast<std::size_t>(count), kNone);
    ++revision_;
}

void ChartRows::SetLabel(int row, double label) {
    labels_[Index(row)] = label;
    ++revision_;
}

void ChartRows::ClearValue(int row) {
    const std::size_t slot = Slot(row);
    values_[slot] = kNone;
    stamps_[slot] = SampleStamp{};
    ++revision_;
}

void ChartRows::ShiftIn(double value, const SampleStamp& stamp) {
    // The slot of row 1 becomes the last row.
    values_[head_] = value;
    stamps_[head_] = stamp;
    head_ = head_ + 1 == values_.size() ? 0 : head_ + 1;
    ++revision_;
}

std::string ChartRows::LabelTextAt(int row) const {
    const double label = LabelAt(row);
    return std::isnan(label) ? std::string() : ValueText(label);
}

std::pair<std::span<const double>, std::span<const double>> ChartRows::Values() const {
    std::span<const double> all(values_);
    return {all.subspan(head_), all.first(head_)};
}

}  // namespace zarvel
