#include "report/text_style.h"

#include <langinfo.h>
#include <utility>

#include "base/counted.h"

namespace zarvel {

TextStyle TextStyle::OfTerminal(std::string decimalPoint) {
    TextStyle style;
    style.decimalPoint = std::move(decimalPoint);
    style.unicode = UnicodeInLocale();
    return style;
}

std::string TextStyle::Count(long long count) const {
    return countText ? countText(count) : WholeText(count, Number());
}

std::string TextStyle::Counted(long long count, std::string_view one, std::string_view many) const {
    return zarvel::Counted(count, one, many, Count(count));
}

std::string TextStyle::Signs(std::string text) const {
    if (unicode) return text;
    static constexpr std::pair<std::string_view, std::string_view> kPlain[] = {{"\xC2\xB5", "u"},
                                                                               {"\xE2\x89\xA5", ">="},
                                                                               {"\xC3\x97", "x"},
                                                                               {"\xC2\xB7", "/"},
                                                                               {"\xE2\x86\x90", "<-"}};
    for (auto [from, to] : kPlain) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
    }
    return text;
}

bool UnicodeInLocale() { return std::string_view(::nl_langinfo(CODESET)) == "UTF-8"; }

}  // namespace zarvel
