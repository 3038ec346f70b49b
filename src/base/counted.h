#pragma once

#include <string>
#include <string_view>

namespace zarvel {

// A count and its noun, singular for exactly one: "1 stall", "12 stalls",
// "0 stalls". `countText` is the count as the reader's locale writes it
// ("1.234" in a German window); DecimalText's when left out.
std::string Counted(long long count, std::string_view one, std::string_view many);
std::string Counted(long long count, std::string_view one, std::string_view many, std::string_view countText);

}  // namespace zarvel
