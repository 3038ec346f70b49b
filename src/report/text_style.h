#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/number_text.h"

namespace zarvel {

// How a text for people writes its numbers and signs: the locale's decimal
// point; "µs", "≥", "×" and "·" where the reader's terminal shows them, else
// "us", ">=", "x" and "/"; counts as the reader's locale groups them.
struct TextStyle {
    std::string decimalPoint = ".";
    bool unicode = true;
    std::function<std::string(long long)> countText;  // WholeText's in Number() when empty
    std::string groupSeparator = {};                  // between groups of digits; none when empty

    // The signs that base's number texts take from this style.
    NumberSigns Number() const { return {decimalPoint, groupSeparator}; }

    // The terminal's style in the locale the program runs in (after
    // setlocale): its decimal point given, unicode exactly when
    // UnicodeInLocale().
    static TextStyle OfTerminal(std::string decimalPoint);

    std::string Count(long long count) const;
    // "1 stall", "1.234 stalls": base's Counted with Count's number.
    std::string Counted(long long count, std::string_view one, std::string_view many) const;
    // `text` with its signs as this style writes them: as it is in unicode,
    // "µ" → "u", "≥" → ">=", "×" → "x", "·" → "/", "←" → "<-" in ASCII.
    std::string Signs(std::string text) const;
};

// The one rule that chooses the terminal's signs: unicode exactly when the
// locale's codeset (nl_langinfo(CODESET), as `locale charmap` prints it) is
// UTF-8; "ANSI_X3.4-1968" in the C and POSIX locales, and with no LANG.
bool UnicodeInLocale();

}  // namespace zarvel
