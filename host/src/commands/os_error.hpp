#pragma once
// The texts of operating-system errors, as the page receives them.
#include <string>

namespace tovrel::commands {

// The system's own message for the code (errno on Linux, a Windows or Windows
// Sockets code on Windows), without trailing white space.
std::string system_message(int code);

// "<system message> (os error <code>)"
std::string os_error_text(int code);

}  // namespace tovrel::commands
