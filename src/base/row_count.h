#pragma once

#include <optional>

namespace zarvel {

// A row count the chart takes, 1 to kMaxRows: width + 1, rounded once,
// halves to even. Only a width whose rows fit gives one, so nothing after the
// check of the settings can be refused.
class RowCount {
public:
    static constexpr int kMaxRows = 32767;

    static std::optional<RowCount> ForWidth(double width);
    int Value() const { return value_; }

private:
    explicit RowCount(int value) : value_(value) {}
    int value_;
};

}  // namespace zarvel
