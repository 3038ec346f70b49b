#pragma once

#include <cstddef>
#include <string_view>

namespace zarvel {

// The character whose UTF-8 sequence starts at `text[at]`, when the sequence
// is whole and well formed: no overlong form, no surrogate, nothing beyond
// U+10FFFF. `length` 0 when it is not a character.
struct Utf8Character {
    char32_t point = 0;
    std::size_t length = 0;
};
Utf8Character Utf8CharacterAt(std::string_view text, std::size_t at);

}  // namespace zarvel
