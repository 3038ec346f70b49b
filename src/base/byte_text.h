#pragma once

#include <cstdint>
#include <string>

namespace zarvel {

// A number of bytes for a person, in decimal units with a point: "0 B",
// "980 B", "12.3 kB", "512 MB", "2.4 GB"; one decimal place below 100.
std::string ByteText(std::uint64_t bytes);

}  // namespace zarvel
