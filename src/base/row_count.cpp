#include "base/row_count.h"

#include <cstdint>

#include "base/number.h"

namespace zarvel {

std::optional<RowCount> RowCount::ForWidth(double width) {
    std::optional<std::int16_t> count = RoundToInt16(width + 1.0);
    if (!count || *count < 1) return std::nullopt;
    return RowCount(*count);
}

}  // namespace zarvel
