#pragma once
// The permission tables of the shell's built-in command families, written once
// as data, and the catalog built from them.
#include <span>
#include <string_view>

#include "shell/core/acl.hpp"

namespace tovrel::acl {

// One family: its commands in the order its table stores them, and the commands
// its default group allows, in the group's own order. Names keep their
// underscores; the permission identifiers are derived from them.
struct FamilyTableData {
  shell::CommandFamily family;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_group;
};

// The nine families in the order their tables are built (also their key order).
std::span<const FamilyTableData> family_tables();

// The families whose default groups the `core` group names, in its order.
std::span<const shell::CommandFamily> core_group_families();

// The ten tables: `core` first, then the nine families.
shell::PermissionCatalog build_permission_catalog();

}  // namespace tovrel::acl
