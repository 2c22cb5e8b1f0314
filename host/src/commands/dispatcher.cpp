/*
 * Routes a command call by its exact name to one of two handlers, which answer it. Any other name
 * is refused and returns false.
 */
#include "commands/dispatcher.hpp"

#include <string_view>

#include "commands/get_username.hpp"
#include "commands/tcp_ping.hpp"

namespace tovrel {

bool CommandDispatcher::operator()(shell::CommandCall call) const {
  // Byte for byte: no case folding, no trimming.
  const std::string_view name = call.name;
  if (name == "get_username") {
    commands::get_username(call);
    return true;
  }
  if (name == "tcp_ping") {
    commands::tcp_ping(call);
    return true;
  }
  return false;
}

// Forwards to operator(), so the result and the rules for answering are the same.
bool CommandDispatcher::call_once(shell::CommandCall call) const {
  shell::CommandCall local = std::move(call);
  return (*this)(std::move(local));
}

}  // namespace tovrel
