#pragma once
// The operating system's own words for its error codes.
#include <string>

namespace tovrel::support {

// The system's message for the code (errno on Linux, a Windows or Windows
// Sockets code on Windows), without trailing white space.
std::string system_message(int code);

// "error <code> (<system message>)": how this program names an operating-system
// error in its own reports.
std::string describe_system_error(int code);

}  // namespace tovrel::support
