#pragma once
#include "shell/core/command_call.hpp"

namespace tovrel {

// The handler of the page's own commands, get_username and tcp_ping. It holds
// no data: every call starts from nothing.
struct CommandDispatcher {
  // True when the name is one of the two commands; the call has then been
  // answered. False: the call was released unanswered.
  bool operator()(shell::CommandCall call) const;
  // The same for a one-time invocation.
  bool call_once(shell::CommandCall call) const;
};

}  // namespace tovrel
