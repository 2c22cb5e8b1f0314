/*
 * Formats an error code as the system's message followed by the code, for example "<message> (os
 * error 5)".
 */
#include "commands/os_error.hpp"

#include "support/system_error.hpp"

namespace tovrel::commands {

std::string os_error_text(int code) {
  return support::system_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tovrel::commands
