/*
 * Reports a failed VERIFY on stderr with its file, line and condition, flushes the stream, then
 * aborts.
 */
#include "base/verify.h"

#include <cstdio>
#include <cstdlib>

namespace zarvel {

void VerifyFailed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "zarvel: %s:%d: VERIFY(%s) failed\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace zarvel
