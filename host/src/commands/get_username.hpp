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
// empty). On Windows the variable is read as UTF-16, and nullopt stands for
// unset or not valid. Elsewhere the names that follow are tried in turn when
// USERNAME gives none: USER, then the account database's name for the real user
// id; nullopt only when none is valid UTF-8.
std::optional<std::string> username_from_environment();

#ifndef _WIN32
// That choice, given the two variables (null when unset) and the account's name.
std::optional<std::string> username_from(const char* username, const char* user,
                                         const std::optional<std::string>& account);
// The account database's name for the real user id; nullopt when it has none.
std::optional<std::string> account_name();
#endif

// The command: always answers a JSON string; the call's arguments are ignored.
void get_username(shell::CommandCall& call);

}  // namespace tovrel::commands
