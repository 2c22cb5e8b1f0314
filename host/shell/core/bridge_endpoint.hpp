#pragma once
// The shell's end of the script bridge: one call message in, its answer text
// out. It checks the run's key, decides the call against the authority, and
// runs it, through the built-in families or the program's handler, answering
// every call it can name exactly once.
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/acl.hpp"
#include "shell/core/command_call.hpp"
#include "shell/core/families.hpp"

namespace tovrel::shell {

// Who made a call, as the shell knows it from the page it shows: never from
// what the message says.
struct BridgeCaller {
  std::string window_label;
  std::string webview_label;
  CallOrigin origin;
};

class BridgeEndpoint {
 public:
  // The authority must outlive the endpoint; so must the host, which the
  // built-in families ask about the windows.
  BridgeEndpoint(std::string run_key, const CommandAuthority& authority, CommandHandler handler,
                 BuiltinFamilies families);

  // The answer to one message of the page's bridge, in the bridge's answer
  // format; nullopt when the message carries no id to answer under. Every call
  // is answered before this returns: a refusal, "Command <name> not found", a
  // handler that "returned without an answer", and whatever a command throws
  // are answers too. Never throws but for a lack of memory.
  std::optional<std::string> answer(std::string_view message, const BridgeCaller& caller) const;

 private:
  std::string run_key_;
  const CommandAuthority* authority_;
  CommandHandler handler_;
  BuiltinFamilies families_;
};

}  // namespace tovrel::shell
