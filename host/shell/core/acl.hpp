#pragma once
// Permission records of the shell's built-in command families, the resolved
// access map and the authority that decides every command call.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "shell/core/json.hpp"
#include "support/byte_map.hpp"
#include "support/glob.hpp"

namespace tovrel::shell {

// ---------------------------------------------------------------------------
// Command families and the names derived from them

// The shell's built-in command families, in the key order of their tables.
enum class CommandFamily : std::uint8_t { App, Event, Image, Menu, Path, Resources, Tray, Webview, Window };

inline constexpr std::array<CommandFamily, 9> kCommandFamilies = {
    CommandFamily::App,  CommandFamily::Event,     CommandFamily::Image,
    CommandFamily::Menu, CommandFamily::Path,      CommandFamily::Resources,
    CommandFamily::Tray, CommandFamily::Webview,   CommandFamily::Window,
};

// The family's lower-case word: "app", "window", ...
std::string_view family_word(CommandFamily family);
std::optional<CommandFamily> family_from_word(std::string_view word);

// "core:" and the family word: the family's key in the catalog.
std::string family_table_key(CommandFamily family);

// "allow-"/"deny-" and the command with every "_" written as "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// A table key, ":" and a group identifier: "core:app:default".
std::string group_reference(std::string_view table_key, std::string_view group);

// "plugin:", the family word, "|" and the command: "plugin:app|version".
std::string access_key(std::string_view family, std::string_view command);

// Names beginning "plugin:" are the shell's built-in commands.
inline constexpr std::string_view kBuiltinPrefix = "plugin:";
bool is_builtin_command(std::string_view name);

// The shell's own command through which its bridge fetches the data of a
// channel. The decision always lets it through.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// ---------------------------------------------------------------------------
// The catalog: what permissions exist. Absent (nullopt) and empty differ.

struct PermissionScope {
  std::optional<std::vector<Json>> allow;
  std::optional<std::vector<Json>> deny;
};

struct PermissionEntry {
  std::string identifier;  // a copy of the key it is stored under
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  PermissionScope scope;
  std::optional<std::vector<std::uint8_t>> platforms;  // one byte per target platform
  std::optional<std::uint64_t> version;                // never zero when present
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  // References in the order the group was given: bare identifiers of the
  // table's own entries, or "<table key>:<group>" for a group of another table.
  std::vector<std::string> members;
};

struct FamilyPermissionTable {
  std::optional<PermissionGroup> default_group;
  std::optional<Json> global_scope_schema;
  support::ByteMap<PermissionEntry> permissions;
  support::ByteMap<PermissionGroup> groups;  // further groups besides the default one
};

using PermissionCatalog = support::ByteMap<FamilyPermissionTable>;

// ---------------------------------------------------------------------------
// The access map: what a page may call, resolved at build time.

// The page the shell serves itself.
struct LocalOrigin {};
// A page at another address; its address must match the pattern.
struct RemoteOrigin {
  std::string url_pattern;
  support::GlobPattern compiled;
};
using OriginPattern = std::variant<LocalOrigin, RemoteOrigin>;

// Where a call came from, as the shell knows it (never what the page claims).
struct CallOrigin {
  bool local = false;
  std::string url;  // the calling page's address

  static CallOrigin local_page(std::string url = {}) { return {true, std::move(url)}; }
  static CallOrigin remote(std::string url) { return {false, std::move(url)}; }
};

struct AllowedCommand {
  std::optional<std::uint64_t> scope_id;
  std::vector<support::GlobPattern> window_patterns;
  std::vector<support::GlobPattern> webview_patterns;
  OriginPattern origin = LocalOrigin{};

  // The origin fits, and a web-view pattern matches the web view's label or a
  // window pattern the window's label (whole label, case-sensitive).
  bool matches(std::string_view window_label, std::string_view webview_label,
               const CallOrigin& call_origin) const;
};

using AccessList = std::vector<AllowedCommand>;

// The value of a scope that entries may name; nothing in this program has one.
struct ResolvedScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct CommandAccessMap {
  support::ByteMap<AccessList> allowed;
  support::ByteMap<AccessList> denied;  // consulted before allowed
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  support::ByteMap<ResolvedScope> global_scopes;
  // When on, the program's own commands from the local page are checked too.
  bool check_app_commands = false;
};

// ---------------------------------------------------------------------------
// The authority and its decision

struct CallContext {
  std::string_view command;  // the full name, as the page called it
  std::string_view window_label;
  std::string_view webview_label;
  CallOrigin origin;
};

struct Decision {
  bool allowed = false;
  // The entries that let the call through; they travel with the call. Empty for
  // the program's own commands from the local page.
  AccessList access;
  // When refused: "Command <name> not allowed by ACL".
  std::string refusal;
};

// "Command ", the full command name and " not allowed by ACL".
std::string refusal_text(std::string_view command);

class CommandAuthority {
 public:
  // An authority with no tables: refuses every built-in command but the channel
  // fetch, and lets the program's own commands through from the local page.
  CommandAuthority();
  // Takes the catalog and the access map over unchanged.
  CommandAuthority(PermissionCatalog catalog, CommandAccessMap access);

  CommandAuthority(CommandAuthority&&) noexcept = default;
  CommandAuthority& operator=(CommandAuthority&&) noexcept = default;
  CommandAuthority(const CommandAuthority&) = delete;
  CommandAuthority& operator=(const CommandAuthority&) = delete;
  ~CommandAuthority() = default;

  const PermissionCatalog& catalog() const { return catalog_; }
  const support::ByteMap<AccessList>& allowed() const { return allowed_; }
  const support::ByteMap<AccessList>& denied() const { return denied_; }
  const std::map<std::uint64_t, ResolvedScope>& command_scopes() const { return command_scopes_; }
  const support::ByteMap<ResolvedScope>& global_scopes() const { return global_scopes_; }
  bool check_app_commands() const { return check_app_commands_; }

  // The entries of `allowed` that match the call, in stored order; nullopt when
  // the name is denied, is no key, or no entry matches. Takes the lock.
  std::optional<AccessList> resolve_access(std::string_view command, std::string_view window_label,
                                           std::string_view webview_label,
                                           const CallOrigin& origin) const;

  // Decides one call. The lock is held only for the resolution and the reading
  // of check_app_commands; whoever runs the command does so after this returns.
  Decision decide(const CallContext& call) const;

 private:
  std::optional<AccessList> resolve_unlocked(std::string_view command, std::string_view window_label,
                                             std::string_view webview_label,
                                             const CallOrigin& origin) const;

  PermissionCatalog catalog_;
  support::ByteMap<AccessList> allowed_;
  support::ByteMap<AccessList> denied_;
  std::map<std::uint64_t, ResolvedScope> command_scopes_;
  support::ByteMap<ResolvedScope> global_scopes_;
  // Scopes by id, rebuilt from command_scopes for the commands that would read
  // them, and the values they have been resolved to so far.
  std::map<std::uint64_t, ResolvedScope> scopes_by_id_;
  struct ScopeCache {
    std::mutex lock;
    std::unordered_map<std::uint64_t, Json> resolved;
  };
  std::unique_ptr<ScopeCache> scope_cache_;
  bool check_app_commands_ = false;
  // Behind a pointer so that the authority stays movable.
  std::unique_ptr<std::mutex> lock_;
};

}  // namespace tovrel::shell
