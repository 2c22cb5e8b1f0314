#pragma once
// The texts of operating-system errors, as the page receives them.
#include <string>

namespace tovrel::commands {

// "<system message> (os error <code>)"
std::string os_error_text(int code);

}  // namespace tovrel::commands
