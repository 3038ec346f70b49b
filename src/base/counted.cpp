#include "base/counted.h"

#include "base/decimal_text.h"

namespace zarvel {

std::string Counted(long long count, std::string_view one, std::string_view many) {
    return Counted(count, one, many, DecimalText(count));
}

std::string Counted(long long count, std::string_view one, std::string_view many,
                    std::string_view countText) {
    std::string text(countText);
    text += ' ';
    text += count == 1 ? one : many;
    return text;
}

}  // namespace zarvel
