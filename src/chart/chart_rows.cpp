#include "chart/chart_rows.h"

#include <algorithm>
#include <limits>

#include "base/decimal_text.h"
#include "base/number.h"

namespace zarvel {
namespace {

constexpr double kNoSample = std::numeric_limits<double>::quiet_NaN();

// Empty for no sample, else one finite number.
std::optional<double> ValueOfText(std::string_view text, bool& valid) {
    valid = true;
    if (text.empty()) return std::nullopt;
    std::optional<double> value = ParseWholeNumber(text);
    valid = value.has_value();
    return value;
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
    bool valid = false;
    std::optional<double> value = ValueOfText(text, valid);
    if (!valid) return ChartRefusal::NotANumber;
    values_[Slot(row_)] = value.value_or(kNoSample);
    stamps_[Slot(row_)] = RowStamp{};
    ++revision_;
    return std::nullopt;
}

std::optional<ChartRefusal> ChartRows::ShiftIn(std::string_view text, const RowStamp& stamp) {
    bool valid = false;
    std::optional<double> value = ValueOfText(text, valid);
    if (!valid) return ChartRefusal::NotANumber;
    // The slot of row 1 becomes the last row.
    values_[head_] = value.value_or(kNoSample);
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
