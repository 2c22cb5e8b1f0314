#pragma once
// Permission records of the shell's built-in command families, the resolved
// access map and the authority that decides every command call.
#include <string>

namespace tovrel::shell {

struct AllowedCommand {};

class CommandAuthority {};

}  // namespace tovrel::shell
