/*
 * Resolves a capability grant into a command access map in two steps. The Walker follows each
 * permission reference through the catalog's groups down to entries, collecting allowed and denied
 * access keys into two byte maps. fill then turns each collected key into a one-entry access list
 * whose window, webview and remote patterns are compiled from the grant. The walk must finish for
 * every reference before fill runs, and the first error at any step ends the resolution.
 */
#include "acl/access_map.hpp"

#include <algorithm>
#include <string_view>

namespace tovrel::acl {
namespace {

using support::err;
using support::Result;

constexpr std::string_view kTablePrefix = "core:";

// Collects the access keys that a grant reaches.
class Walker {
 public:
  explicit Walker(const shell::PermissionCatalog& catalog) : catalog_(catalog) {}

  support::Status walk(std::string_view reference, std::string_view current_table) {
    std::string_view table_key = current_table;
    std::string_view name = reference;
    // The last colon splits the reference, so "core:window:default" gives table "core:window" and
    // name "default". A reference without a colon stays in current_table, which lets a group's
    // members name entries of their own table; at the top level that table is empty.
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      table_key = reference.substr(0, colon);
      name = reference.substr(colon + 1);
    }
    const shell::FamilyPermissionTable* table = catalog_.find(table_key);
    if (!table) return err("permission " + quoted(reference) + " names no permission table");

    const shell::PermissionGroup* group = nullptr;
    // The table's default group is matched before its named groups.
    if (table->default_group && table->default_group->identifier == name) {
      group = &*table->default_group;
    } else {
      group = table->groups.find(name);
    }
    if (group) {
      const std::string full = shell::group_reference(table_key, name);
      // active_ holds only the chain of groups being expanded right now. A group reached twice
      // through separate branches is allowed, because it is popped after each expansion.
      if (std::find(active_.begin(), active_.end(), full) != active_.end()) {
        return err("permission group " + quoted(full) + " includes itself");
      }
      active_.push_back(full);
      for (const std::string& member : group->members) {
        if (auto walked = walk(member, table_key); !walked) return walked;
      }
      active_.pop_back();
      return support::done();
    }

    const shell::PermissionEntry* entry = table->permissions.find(name);
    if (!entry) return err("permission " + quoted(reference) + " not found in " + quoted(table_key));
    // Only entries in tables whose key starts with "core:" give commands; the rest of the key is
    // the family, so "core:window" gives "window".
    if (!table_key.starts_with(kTablePrefix)) {
      return err("permission " + quoted(reference) + " belongs to no command family");
    }
    const std::string_view family = table_key.substr(kTablePrefix.size());
    for (const std::string& c : entry->allowed_commands) allowed.insert(shell::access_key(family, c), true);
    for (const std::string& c : entry->denied_commands) denied.insert(shell::access_key(family, c), true);
    return support::done();
  }

  support::ByteMap<bool> allowed;
  support::ByteMap<bool> denied;

 private:
  static std::string quoted(std::string_view s) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about a
    // literal concatenated in front of a std::string.
    std::string out(1, '`');
    out += s;
    out += '`';
    return out;
  }

  const shell::PermissionCatalog& catalog_;
  std::vector<std::string> active_;
};

Result<std::vector<support::GlobPattern>> compile_all(const std::vector<std::string>& patterns) {
  std::vector<support::GlobPattern> out;
  out.reserve(patterns.size());
  for (const std::string& p : patterns) {
    auto compiled = support::GlobPattern::compile(p);
    // The first pattern that fails to compile decides the error.
    if (!compiled) return err(compiled.error());
    out.push_back(std::move(compiled).value());
  }
  return out;
}

// One entry carrying the grant's patterns and origin; every entry gets
// patterns of its own.
Result<shell::AllowedCommand> make_entry(const CapabilityGrant& grant) {
  shell::AllowedCommand e;
  auto windows = compile_all(grant.window_patterns);
  if (!windows) return err(windows.error());
  e.window_patterns = std::move(windows).value();
  auto webviews = compile_all(grant.webview_patterns);
  if (!webviews) return err(webviews.error());
  e.webview_patterns = std::move(webviews).value();
  if (grant.remote_url) {
    auto url = support::GlobPattern::compile(*grant.remote_url);
    if (!url) return err(url.error());
    e.origin = shell::RemoteOrigin{*grant.remote_url, std::move(url).value()};
  } else {
    e.origin = shell::LocalOrigin{};
  }
  return e;
}

support::Status fill(support::ByteMap<shell::AccessList>& target, const support::ByteMap<bool>& keys,
                 const CapabilityGrant& grant) {
  // Each key compiles its own copy of the grant's patterns, so no two lists share one entry.
  for (const auto& [key, unused] : keys) {
    auto entry = make_entry(grant);
    if (!entry) return err(entry.error());
    shell::AccessList list;
    list.reserve(1);
    list.push_back(std::move(entry).value());
    target.insert(key, std::move(list));
  }
  return support::done();
}

}  // namespace

CapabilityGrant main_window_grant() {
  return CapabilityGrant{{"core:default"}, {"main"}, {}, std::nullopt};
}

Result<shell::CommandAccessMap> resolve_grant(const shell::PermissionCatalog& catalog,
                                              const CapabilityGrant& grant) {
  Walker walker(catalog);
  for (const std::string& reference : grant.permissions) {
    if (auto walked = walker.walk(reference, {}); !walked) return err(walked.error());
  }
  shell::CommandAccessMap map;
  if (auto filled = fill(map.allowed, walker.allowed, grant); !filled) return err(filled.error());
  if (auto filled = fill(map.denied, walker.denied, grant); !filled) return err(filled.error());
  map.check_app_commands = false;
  return map;
}

Result<shell::CommandAccessMap> build_command_access_map(const shell::PermissionCatalog& catalog) {
  return resolve_grant(catalog, main_window_grant());
}

}  // namespace tovrel::acl
