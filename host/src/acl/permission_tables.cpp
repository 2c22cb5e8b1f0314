/*
 * Builds the permission catalog of the shell's command families from constant name lists. Each
 * family has a list of its commands and a list of the commands its default group allows.
 * family_table turns one family into an allow and a deny permission per command, plus a default
 * group of allow identifiers. build_permission_catalog first adds a `core` table whose default
 * group only references each family's default group, then one table per family in kFamilyTables
 * order. All lists are static read-only arrays, so the spans that family_tables and
 * core_group_families return stay valid for the life of the program.
 */
#include "acl/permission_tables.hpp"

#include <string>

namespace tovrel::acl {
namespace {

using shell::CommandFamily;

// The *Commands lists are kept in the order that family_table inserts them, and the note there
// relies on that order matching identifier order. Each name in a *Group list also appears in the
// matching *Commands list.
constexpr std::string_view kAppCommands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
    "set_app_theme", "set_dock_visibility", "shell_version", "supports_multiple_windows", "version",
};

// 8 of the 15 app commands, in the member order of the default group rather than in table order.
constexpr std::string_view kAppGroup[] = {
    "version", "name", "shell_version", "identifier", "bundle_type", "register_listener",
    "remove_listener", "supports_multiple_windows",
};

constexpr std::string_view kEventCommands[] = {
    "emit", "emit_to", "listen", "unlisten",
};

constexpr std::string_view kEventGroup[] = {
    "listen", "unlisten", "emit", "emit_to",
};

constexpr std::string_view kImageCommands[] = {
    "from_bytes", "from_path", "new", "rgba", "size",
};

constexpr std::string_view kImageGroup[] = {
    "new", "from_bytes", "from_path", "rgba", "size",
};

constexpr std::string_view kMenuCommands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text",
};

constexpr std::string_view kMenuGroup[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
    "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled",
    "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
    "is_checked", "set_checked", "set_icon",
};

constexpr std::string_view kPathCommands[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory",
};

constexpr std::string_view kPathGroup[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
    "is_absolute",
};

constexpr std::string_view kResourcesCommands[] = {
    "close",
};

constexpr std::string_view kResourcesGroup[] = {
    "close",
};

constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
    "set_title", "set_tooltip", "set_visible",
};

constexpr std::string_view kTrayGroup[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
    "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};

constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
    "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
    "webview_size",
};

// Only 4 of the 18 webview commands are in the default group; the other 14 are left out of it.
constexpr std::string_view kWebviewGroup[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
};

constexpr std::string_view kWindowCommands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor",
    "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
    "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
    "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen",
    "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable",
    "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar",
    "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
    "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
    "unminimize",
};

// 28 window queries plus internal_toggle_maximize; no set_ command is in this group.
constexpr std::string_view kWindowGroup[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
    "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
    "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
    "title", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
    "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
    "internal_toggle_maximize",
};

// One row per family, in the order build_permission_catalog inserts the family tables. The spans
// point into the arrays above, which live for the whole program.
constexpr FamilyTableData kFamilyTables[] = {
    {CommandFamily::App, kAppCommands, kAppGroup},
    {CommandFamily::Event, kEventCommands, kEventGroup},
    {CommandFamily::Image, kImageCommands, kImageGroup},
    {CommandFamily::Menu, kMenuCommands, kMenuGroup},
    {CommandFamily::Path, kPathCommands, kPathGroup},
    {CommandFamily::Resources, kResourcesCommands, kResourcesGroup},
    {CommandFamily::Tray, kTrayCommands, kTrayGroup},
    {CommandFamily::Webview, kWebviewCommands, kWebviewGroup},
    {CommandFamily::Window, kWindowCommands, kWindowGroup},
};

// The member order of the core default group, which differs from kFamilyTables order; each of the
// nine families appears exactly once.
constexpr CommandFamily kCoreGroupFamilies[] = {
    CommandFamily::Path, CommandFamily::Event,     CommandFamily::Window,
    CommandFamily::Webview, CommandFamily::App,    CommandFamily::Image,
    CommandFamily::Resources, CommandFamily::Menu, CommandFamily::Tray,
};

// The name of every default group: each family's own, and the `core` one whose members refer to
// the families' groups by this same name.
constexpr std::string_view kDefaultGroup = "default";

// Builds a permission that holds exactly one command: in allowed_commands when allow is true,
// otherwise in denied_commands, so the allow and deny entries for a command stay separate.
shell::PermissionEntry entry(std::string identifier, std::string_view command, bool allow) {
  shell::PermissionEntry e;
  e.identifier = std::move(identifier);
  (allow ? e.allowed_commands : e.denied_commands).emplace_back(command);
  return e;
}

// Turns one family's lists into its table. N commands give 2N permissions and one member per
// default-group name; for Image, 5 commands and 5 group names give 10 permissions and 5 members.
shell::FamilyPermissionTable family_table(const FamilyTableData& data) {
  shell::FamilyPermissionTable table;
  shell::PermissionGroup group{std::string(kDefaultGroup), std::string(), {}};
  // Reserved exactly, since each group name adds one member.
  group.members.reserve(data.default_group.size());
  for (std::string_view command : data.default_group) group.members.push_back(shell::allow_identifier(command));
  table.default_group = std::move(group);

  // The command lists are in identifier order, so all "allow-" entries and then
  // all "deny-" entries go in ascending key order.
  for (std::string_view command : data.commands) {
    std::string id = shell::allow_identifier(command);
    table.permissions.insert(id, entry(id, command, true));
  }
  // This is a second pass rather than one loop with two inserts, so no deny identifier lands
  // between two allow identifiers.
  for (std::string_view command : data.commands) {
    std::string id = shell::deny_identifier(command);
    table.permissions.insert(id, entry(id, command, false));
  }
  return table;
}

}  // namespace

std::span<const FamilyTableData> family_tables() { return kFamilyTables; }

std::span<const CommandFamily> core_group_families() { return kCoreGroupFamilies; }

// Fills the catalog in a fixed order: `core` first, then each family's table under its
// family_table_key.
shell::PermissionCatalog build_permission_catalog() {
  shell::PermissionCatalog catalog;

  shell::FamilyPermissionTable core;
  shell::PermissionGroup group{std::string(kDefaultGroup), std::string(), {}};
  // Each member is a reference to another table's "default" group, not a list of commands, so core
  // allows whatever those groups allow.
  for (CommandFamily f : kCoreGroupFamilies) {
    group.members.push_back(shell::group_reference(shell::family_table_key(f), kDefaultGroup));
  }
  core.default_group = std::move(group);
  catalog.insert("core", std::move(core));

  for (const FamilyTableData& data : kFamilyTables) {
    catalog.insert(shell::family_table_key(data.family), family_table(data));
  }
  return catalog;
}

}  // namespace tovrel::acl
