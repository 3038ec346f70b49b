#pragma once

#include <string>

namespace zarvel {

// The system's words for an errno, in the user's language, with its number:
// "No space left on device (error 28)". Every message that gives a system
// error gives it so.
std::string SystemErrorText(int code);
// The same at the end of a message, with its full stop: "… (error 28)."
std::string SystemErrorAtEnd(int code);

}  // namespace zarvel
