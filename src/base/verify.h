#pragma once

// An invariant that holds in every build, release builds included: when it
// does not, the program says where and what, and aborts. For states that no
// input can reach; what a user or the system can cause is an error value.
#define VERIFY(condition) \
    ((condition) ? static_cast<void>(0) : ::zarvel::VerifyFailed(#condition, __FILE__, __LINE__))

namespace zarvel {

[[noreturn]] void VerifyFailed(const char* condition, const char* file, int line) noexcept;

}  // namespace zarvel
