#pragma once
// get_username: the user name the system gives the process, for the page to
// propose as a display name.
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/command_call.hpp"

namespace tovrel::commands {

// What the page gets when the system gives no usable name.
inline constexpr std::string_view kAnonymousName = "аноним";

// USERNAME as it stands when it is set and valid Unicode (an empty value stays
// empty); nullopt otherwise. On Windows the variable is read as UTF-16.
std::optional<std::string> username_from_environment();

// The command: always answers a JSON string; the call's arguments are ignored.
void get_username(shell::CommandCall& call);

}  // namespace tovrel::commands
