#include "shell/core/bridge_endpoint.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "shell/core/args.hpp"
#include "shell/core/bridge_protocol.hpp"

namespace tovrel::shell {

BridgeEndpoint::BridgeEndpoint(std::string run_key, const CommandAuthority& authority, CommandHandler handler,
                               BuiltinFamilies families)
    : run_key_(std::move(run_key)),
      authority_(&authority),
      handler_(std::move(handler)),
      families_(std::move(families)) {}

std::optional<std::string> BridgeEndpoint::answer(std::string_view message, const BridgeCaller& caller) const {
  // A page of another origin never holds the run's key, and the authority refuses
  // its calls by their names; the key then guards whatever the authority lets
  // through, so the embedded page's calls cannot be made without it. The message
  // is read once either way: a remote caller's key is looked at in that reading
  // once the authority has decided.
  const bool remote = !caller.origin.local;
  auto parsed = parse_bridge_message(message, remote ? std::nullopt : std::optional<std::string_view>(run_key_));
  if (!parsed) {
    if (!parsed.error().id) return std::nullopt;
    return format_bridge_answer(*parsed.error().id, false, Json(parsed.error().message));
  }
  BridgeRequest req = std::move(parsed.value());
  // Shared, so that a copy of the resolver a handler kept never points at a
  // finished call's stack.
  auto text = std::make_shared<std::optional<std::string>>();
  Resolver resolver([text, id = req.id](bool ok, const Json& value) { *text = format_bridge_answer(id, ok, value); });

  Decision decision = authority_->decide({req.command, caller.window_label, caller.webview_label, caller.origin});
  if (!decision.allowed) {
    resolver.reject(decision.refusal);
    return *text;
  }
  if (remote && !carries_key(req, run_key_)) {
    resolver.reject("invalid bridge key");
    return *text;
  }
  // Nothing a command throws may escape to the caller, and the page's promise
  // is answered whatever happens.
  try {
    CommandCall call{req.command, std::move(req.payload), resolver, std::move(decision.access)};
    if (is_builtin_command(req.command)) {
      families_.run(std::move(call), caller.window_label, caller.webview_label);
    } else if (!handler_(std::move(call))) {
      resolver.reject(command_not_found(req.command));
    } else if (!resolver.answered()) {
      resolver.reject("command " + req.command + " returned without an answer");
    }
  } catch (const std::exception& e) {
    resolver.reject("command " + req.command + " failed: " + e.what());
  }
  // A handler that kept the call and answers it later reaches nobody: the call
  // was answered above.
  return *text;
}

}  // namespace tovrel::shell
