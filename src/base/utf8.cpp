/*
 * Decodes the UTF-8 sequence at one position into its code point and byte length, with a zero
 * length for any truncated or malformed sequence.
 */
#include "base/utf8.h"

namespace zarvel {

Utf8Character Utf8CharacterAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    char32_t point;
    if (lead < 0x80) return {lead, 1};
    // Leads 0xC0 and 0xC1 are refused because they only start overlong forms: 0xC1 0xBF would
    // decode to U+007F.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return {};
    }
    if (at + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong three- and four-byte forms, surrogates and points past U+10FFFF show only once
    // decoded, so they are caught here.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF)) {
        return {};
    }
    return {point, length};
}

}  // namespace zarvel
