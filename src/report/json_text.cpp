#include "report/json_text.h"

#include <cmath>
#include <cstdio>

#include "base/decimal_text.h"
#include "base/utf8.h"
#include "base/verify.h"

namespace zarvel {
namespace {

void AppendJson(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += DecimalText(value.get<long long>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<unsigned long long>());
            return;
        case Json::value_t::number_float: {
            const double number = value.get<double>();
            out += std::isfinite(number) ? ValueText(number) : "null";
            return;
        }
        case Json::value_t::string:
            out += JsonString(value.get_ref<const std::string&>());
            return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& element : value) {
                if (!first) out += ',';
                first = false;
                AppendJson(out, element);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, element] : value.items()) {
                if (!first) out += ',';
                first = false;
                out += JsonString(key);
                out += ':';
                AppendJson(out, element);
            }
            out += '}';
            return;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    VERIFY(false);  // Zarvel builds neither
}

}  // namespace

std::string JsonText(const Json& value) {
    std::string out;
    AppendJson(out, value);
    return out;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8CharacterAt(text, at).length;
        if (length == 0) {
            out += "\\ufffd";
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out + '"';
}

}  // namespace zarvel
