/*
 * Builds the text names the permission system uses (family words, catalog keys, allow/deny
 * identifiers, access keys) and decides whether a command call may run. `decide` takes the
 * authority's lock once. Under it, `resolve_unlocked` checks `denied_` and then the entries of
 * `allowed_`, and `check_app_commands_` is read. The built-in and app-command rules are applied
 * after the lock is released. `resolve_access` is the locked entry point for callers who want only
 * the matching entries. Both locked paths test `lock_` first, because a moved-from authority holds
 * a null pointer there.
 */
#include "shell/core/acl.hpp"

#include <algorithm>

namespace tovrel::shell {
namespace {

// Indexed by the enum's numeric value, so the order must follow `CommandFamily`'s declaration: App
// (0) gives "app" and Window (8) gives "window".
constexpr std::array<std::string_view, 9> kFamilyWords = {
    "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window",
};

std::string with_hyphens(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id.reserve(prefix.size() + command.size());
  // Only underscores change: prefix "allow-" with "set_title" gives "allow-set-title".
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

// An empty pattern list never matches.
bool any_matches(const std::vector<support::GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const support::GlobPattern& p) { return p.matches(label); });
}

}  // namespace

std::string_view family_word(CommandFamily family) {
  return kFamilyWords[static_cast<std::size_t>(family)];
}

// Linear scan with exact, case-sensitive comparison, so "App" gives nullopt.
std::optional<CommandFamily> family_from_word(std::string_view word) {
  for (CommandFamily f : kCommandFamilies) {
    if (family_word(f) == word) return f;
  }
  return std::nullopt;
}

// For example, Tray gives "core:tray".
std::string family_table_key(CommandFamily family) { return "core:" + std::string(family_word(family)); }

std::string allow_identifier(std::string_view command) { return with_hyphens("allow-", command); }
std::string deny_identifier(std::string_view command) { return with_hyphens("deny-", command); }

std::string group_reference(std::string_view table_key, std::string_view group) {
  std::string ref(table_key);
  ref += ':';
  ref += group;
  return ref;
}

// For example, ("app", "version") gives "plugin:app|version", which `is_builtin_command`
// recognises by its prefix.
std::string access_key(std::string_view family, std::string_view command) {
  std::string key(kBuiltinPrefix);
  key += family;
  key += '|';
  key += command;
  return key;
}

bool is_builtin_command(std::string_view name) { return name.starts_with(kBuiltinPrefix); }

std::string refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool AllowedCommand::matches(std::string_view window_label, std::string_view webview_label,
                             const CallOrigin& call_origin) const {
  // A local entry accepts any local call whatever its URL. A remote entry accepts only a non-local
  // call whose URL matches its glob. So a remote page can never use a local entry, and the local
  // page can never use a remote one.
  const bool origin_fits = std::visit(
      [&](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, LocalOrigin>) {
          return call_origin.local;
        } else {
          return !call_origin.local && o.compiled.matches(call_origin.url);
        }
      },
      origin);
  if (!origin_fits) return false;
  // Web-view patterns are tried first, but either list matching is enough; an entry with both
  // lists empty never matches.
  return any_matches(webview_patterns, webview_label) || any_matches(window_patterns, window_label);
}

CommandAuthority::CommandAuthority()
    : scope_cache_(std::make_unique<ScopeCache>()), lock_(std::make_unique<std::mutex>()) {}

// `scopes_by_id_` is declared after `command_scopes_`, so when it is copied here `command_scopes_`
// already holds the moved-in map.
CommandAuthority::CommandAuthority(PermissionCatalog catalog, CommandAccessMap access)
    : catalog_(std::move(catalog)),
      allowed_(std::move(access.allowed)),
      denied_(std::move(access.denied)),
      command_scopes_(std::move(access.command_scopes)),
      global_scopes_(std::move(access.global_scopes)),
      scopes_by_id_(command_scopes_),
      scope_cache_(std::make_unique<ScopeCache>()),
      check_app_commands_(access.check_app_commands),
      lock_(std::make_unique<std::mutex>()) {}

std::optional<AccessList> CommandAuthority::resolve_unlocked(std::string_view command,
                                                             std::string_view window_label,
                                                             std::string_view webview_label,
                                                             const CallOrigin& origin) const {
  // A denied name is refused whatever `allowed` holds for it.
  if (denied_.contains(command)) return std::nullopt;
  const AccessList* entries = allowed_.find(command);
  if (!entries) return std::nullopt;
  // Matching entries are copied in stored order. An empty result is folded into nullopt below, so
  // callers see a single "no access" state.
  AccessList matching;
  for (const AllowedCommand& e : *entries) {
    if (e.matches(window_label, webview_label, origin)) matching.push_back(e);
  }
  if (matching.empty()) return std::nullopt;
  return matching;
}

std::optional<AccessList> CommandAuthority::resolve_access(std::string_view command,
                                                           std::string_view window_label,
                                                           std::string_view webview_label,
                                                           const CallOrigin& origin) const {
  // A default-constructed unique_lock owns nothing, so nothing is locked when `lock_` is null.
  std::unique_lock<std::mutex> held;
  if (lock_) held = std::unique_lock<std::mutex>(*lock_);
  return resolve_unlocked(command, window_label, webview_label, origin);
}

Decision CommandAuthority::decide(const CallContext& call) const {
  std::optional<AccessList> resolution;
  bool check_app_commands = false;
  {
    std::unique_lock<std::mutex> held;
    if (lock_) held = std::unique_lock<std::mutex>(*lock_);
    resolution = resolve_unlocked(call.command, call.window_label, call.webview_label, call.origin);
    // The flag is copied under the same lock as the resolution, so both come from one consistent
    // state.
    check_app_commands = check_app_commands_;
  }

  Decision d;
  bool needs_resolution = true;
  // The channel fetch needs no entry. Any entries it does match are still carried in `access`.
  if (is_builtin_command(call.command)) {
    needs_resolution = call.command != kChannelFetchCommand;
  } else if (call.origin.local && !check_app_commands) {
    // The program's own commands from the embedded page carry no entry.
    d.allowed = true;
    return d;
  }

  // Example: a remote page calling "plugin:app|version" with no matching entry gets allowed=false,
  // an empty access list and "Command plugin:app|version not allowed by ACL".
  if (resolution) {
    d.allowed = true;
    d.access = std::move(*resolution);
  } else if (!needs_resolution) {
    d.allowed = true;
  } else {
    d.refusal = refusal_text(call.command);
  }
  return d;
}

}  // namespace tovrel::shell
