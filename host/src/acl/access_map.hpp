#pragma once
// The command access map: what one grant of permissions resolves to through the
// catalog's groups and entries.
#include <optional>
#include <string>
#include <vector>

#include "shell/core/acl.hpp"
#include "support/result.hpp"

namespace tovrel::acl {

// A grant of permissions (entries or groups, as "<table key>:<name>") to the
// windows and web views whose labels the patterns match, for the local page or
// for remote pages whose address matches remote_url.
struct CapabilityGrant {
  std::vector<std::string> permissions;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::string> remote_url;  // absent: the shell's own page
};

// The program's one grant: the `core` group to the window "main", local page.
CapabilityGrant main_window_grant();

// Walks the grant's references down to the entries and makes one key
// "plugin:<family>|<command>" per allowed (or denied) command, in ascending
// key order, each with one entry whose patterns are compiled anew. A reference
// that names nothing, a cycle of groups or a pattern that does not compile is an
// error.
support::Result<shell::CommandAccessMap> resolve_grant(const shell::PermissionCatalog& catalog,
                                                       const CapabilityGrant& grant);

// resolve_grant of main_window_grant().
support::Result<shell::CommandAccessMap> build_command_access_map(const shell::PermissionCatalog& catalog);

}  // namespace tovrel::acl
