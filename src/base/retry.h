#pragma once

#include <unistd.h>
#include <cerrno>

namespace zarvel {

// Calls `call` again for as long as it fails with EINTR (-1 with errno EINTR)
// and returns its last result, errno as that call left it. Not for close(),
// whose descriptor is gone whatever it returns.
template <typename Call>
inline auto RetryInterrupted(Call&& call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// close(): 0, or its errno. EINTR counts as closed: the descriptor is gone
// then, and closing it again could close another.
inline int CloseError(int fd) { return ::close(fd) != 0 && errno != EINTR ? errno : 0; }

}  // namespace zarvel
