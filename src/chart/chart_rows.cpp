#include "chart/chart_rows.h"

#include <algorithm>
#include <limits>

#include "base/decimal_text.h"
#include "base/number.h"

namespace zarvel {
namespace {

constexpr double kNoSample = std::numeric_limits<double>::quiet_NaN();

// The value a text stands for: no sample for the empty text, else one finite
// number; empty for anything else.
std::optional<double> ValueOfText(std::string_view text) {
    if (text.empty()) return kNoSample;
    return ParseWholeNumber(text);
}

}  // namespace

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

ChartRows::ChartRows() : labels_(kDesignRows), values_(kDesignRows, kNoSample), stamps_(kDesignRows) {}

std::optional<ChartRefusal> ChartRows::SetRowCount(int count) {
    if (count < 1 || count > kMaxRows) return ChartRefusal::RowCountOutOfRange;
    if (count == RowCount()) return std::nullopt;
    const auto head = static_cast<std::ptrdiff_t>(head_);
    std::rotate(values_.begin(), values_.begin() + head, values_.end());
    std::rotate(stamps_.begin(), stamps_.begin() + head, stamps_.end());
    head_ = 0;
    values_.resize(static_cast<std::size_t>(count), kNoSample);
    stamps_.resize(static_cast<std::size_t>(count));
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

std::string ChartRows::Data() const {
    double value = ValueAt(row_);
    return IsSample(value) ? ValueText(value) : std::string();
}

std::optional<ChartRefusal> ChartRows::SetData(std::string_view text) {
    std::optional<double> value = ValueOfText(text);
    if (!value) return ChartRefusal::NotANumber;
    values_[Slot(row_)] = *value;
    stamps_[Slot(row_)] = RowStamp{};
    ++revision_;
    return std::nullopt;
}

std::optional<ChartRefusal> ChartRows::ShiftIn(std::string_view text, const RowStamp& stamp) {
    std::optional<double> value = ValueOfText(text);
    if (!value) return ChartRefusal::NotANumber;
    // The slot of row 1 becomes the last row.
    values_[head_] = *value;
    stamps_[head_] = stamp;
    head_ = head_ + 1 == values_.size() ? 0 : head_ + 1;
    ++revision_;
    return std::nullopt;
}

std::pair<std::span<const double>, std::span<const double>> ChartRows::Values() const {
    std::span<const double> all(values_);
    return {all.subspan(head_), all.first(head_)};
}

}  // namespace zarvel
