/*
 * Builds a system error message from strerror's text and the decimal code, optionally ending in a
 * full stop.
 */
#include "base/system_error_text.h"

#include <cstring>

#include "base/decimal_text.h"

namespace zarvel {

std::string SystemErrorText(int code) {
    return std::string(std::strerror(code)) + " (error " + DecimalText(code) + ")";
}

std::string SystemErrorAtEnd(int code) { return SystemErrorText(code) + "."; }

}  // namespace zarvel
