#pragma once
// What the program hands the shell besides the manifest: its command handler.
#include <string>

#include "shell/core/command_call.hpp"

namespace tovrel::shell {

class Builder {
 public:
  // Draws the run's bridge key from the system's random source; every bridge
  // call must carry it.
  Builder();

  // Replaces the handler of the program's own commands. The default one handles
  // no command.
  Builder& invoke_handler(CommandHandler handler);

  const std::string& invoke_key() const { return invoke_key_; }
  const CommandHandler& handler() const { return handler_; }

 private:
  std::string invoke_key_;
  CommandHandler handler_;
};

}  // namespace tovrel::shell
