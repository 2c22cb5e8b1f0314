/*
 * Tests ByteMap's key order and insert-replace behaviour, then the contents of the built
 * permission catalog. The catalog tests check the ten tables and their sizes, and the paired
 * allow-/deny- entries for each command. They also check that stored key order follows byte order
 * while default group members keep their given order. Further cases cover identifiers shared by
 * several tables, replacement of an entry, and the helpers that build identifiers and keys from
 * names. Each test builds its own catalog, so the one that replaces an entry leaves the others
 * unaffected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acl/permission_tables.hpp"
#include "shell/core/acl.hpp"
#include "support/byte_map.hpp"
#include "keys.hpp"

using namespace tovrel;
using testing_support::keys_of;
using shell::PermissionCatalog;
using shell::PermissionEntry;

namespace {

// For a missing key this records a failure and still returns keys.size(), so the comparison that
// follows runs on that value.
std::size_t position(const std::vector<std::string>& keys, const std::string& key) {
  auto it = std::find(keys.begin(), keys.end(), key);
  EXPECT_NE(it, keys.end()) << key;
  return static_cast<std::size_t>(it - keys.begin());
}

// Throws instead of returning null, so a missing table fails the test where it is looked up.
const shell::FamilyPermissionTable& table(const PermissionCatalog& c, std::string_view key) {
  const auto* t = c.find(key);
  if (!t) throw std::runtime_error("no table " + std::string(key));
  return *t;
}

}  // namespace

TEST(ByteMap, OrdersByUnsignedBytesWithPrefixesFirst) {
  support::ByteMap<int> m;
  // The key "a" is inserted twice and kept once. The empty key comes first, and a prefix comes
  // before its extensions. After "a" the next bytes sort as '-' (0x2D), ':' (0x3A), '_' (0x5F),
  // then 'b'. The byte 0x80, compared unsigned, sorts after "b".
  for (const char* k : {"b", "a", "a_b", "ab", "a-b", "a:b", "\x80", "a", ""}) m.insert(k, 0);
  const std::vector<std::string> expected = {"", "a", "a-b", "a:b", "a_b", "ab", "b", "\x80"};
  EXPECT_EQ(keys_of(m), expected);
}

TEST(ByteMap, InsertReplacesAndHandsTheOldValueBack) {
  support::ByteMap<std::string> m;
  EXPECT_EQ(m.insert("k", "first"), std::nullopt);
  // Inserting under an existing key keeps one entry and returns the value it replaced; the first
  // insert returns nullopt.
  EXPECT_EQ(m.insert("k", "second"), std::optional<std::string>("first"));
  EXPECT_EQ(m.size(), 1u);
  ASSERT_NE(m.find("k"), nullptr);
  EXPECT_EQ(*m.find("k"), "second");
  EXPECT_EQ(m.find("K"), nullptr);
}

TEST(Catalog, TenTablesInKeyOrderWithTheirFigures) {
  const PermissionCatalog c = acl::build_permission_catalog();
  const std::vector<std::string> tables = {"core",       "core:app",  "core:event",     "core:image",
                                           "core:menu",  "core:path", "core:resources", "core:tray",
                                           "core:webview", "core:window"};
  ASSERT_EQ(keys_of(c), tables);

  // "core" has no entries and groups the nine family defaults. The family group sizes
  // 8+4+5+22+8+1+12+4+28 add up to 92, the number of keys in the access map, so "core" is left out
  // of that total.
  const std::vector<std::size_t> entries = {0, 30, 8, 10, 44, 16, 2, 24, 36, 156};
  const std::vector<std::size_t> members = {9, 8, 4, 5, 22, 8, 1, 12, 4, 28};
  std::size_t total_entries = 0, total_members = 0;
  std::vector<std::string> commands;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const auto& t = table(c, tables[i]);
    SCOPED_TRACE(tables[i]);
    EXPECT_EQ(t.permissions.size(), entries[i]);
    ASSERT_TRUE(t.default_group.has_value());
    EXPECT_EQ(t.default_group->identifier, "default");
    EXPECT_EQ(t.default_group->description, "");
    EXPECT_EQ(t.default_group->members.size(), members[i]);
    EXPECT_FALSE(t.global_scope_schema.has_value());
    EXPECT_TRUE(t.groups.empty());
    total_entries += t.permissions.size();
    if (i > 0) total_members += t.default_group->members.size();
    for (const auto& [id, e] : t.permissions) {
      for (const auto& cmd : e.allowed_commands) commands.push_back(tables[i] + "|" + cmd);
    }
  }
  EXPECT_EQ(total_entries, 326u);
  EXPECT_EQ(total_members, 92u);
  // Only allow- entries carry allowed_commands, and they are exactly half of the 326 entries, so
  // 163 commands are collected.
  EXPECT_EQ(commands.size(), 163u);
}

TEST(Catalog, EveryEntryAllowsOrDeniesExactlyItsOwnCommand) {
  const PermissionCatalog c = acl::build_permission_catalog();
  for (const auto& [key, t] : c) {
    // Each table must hold all its allow- entries before any deny- entry. Once a deny- entry has
    // been seen, an allow- entry after it fails.
    bool in_deny_half = false;
    for (const auto& [id, e] : t.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(e.identifier, id);
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      if (!allow) in_deny_half = true;
      EXPECT_FALSE(allow && in_deny_half) << "allow- after deny-";
      const auto& own = allow ? e.allowed_commands : e.denied_commands;
      const auto& other = allow ? e.denied_commands : e.allowed_commands;
      ASSERT_EQ(own.size(), 1u);
      EXPECT_TRUE(other.empty());
      // The identifier is built from the command, and the command has no '-'. For example
      // "set_as_app_menu" gives "allow-set-as-app-menu", with no hyphens added by the command
      // itself.
      EXPECT_EQ((allow ? shell::allow_identifier(own[0]) : shell::deny_identifier(own[0])), id);
      EXPECT_EQ(own[0].find('-'), std::string::npos);
      // Every command has its twin.
      const std::string twin = allow ? shell::deny_identifier(own[0]) : shell::allow_identifier(own[0]);
      EXPECT_TRUE(t.permissions.contains(twin));
      EXPECT_FALSE(e.description.has_value());
      EXPECT_FALSE(e.scope.allow.has_value());
      EXPECT_FALSE(e.scope.deny.has_value());
      EXPECT_FALSE(e.platforms.has_value());
      EXPECT_FALSE(e.version.has_value());
    }
  }
}

// The command lists are written in identifier order, so the order in which the
// entries are inserted is the order in which the tables hold them.
TEST(Catalog, CommandListsAreInTheTablesOwnOrder) {
  const PermissionCatalog c = acl::build_permission_catalog();
  // For each family, the allow- identifiers come first and the deny- identifiers after, each half
  // in command-list order. This is also byte order, since every allow- key sorts before every
  // deny- key.
  for (const acl::FamilyTableData& data : acl::family_tables()) {
    std::vector<std::string> inserted;
    for (auto cmd : data.commands) inserted.push_back(shell::allow_identifier(cmd));
    for (auto cmd : data.commands) inserted.push_back(shell::deny_identifier(cmd));
    EXPECT_EQ(keys_of(table(c, shell::family_table_key(data.family)).permissions), inserted)
        << shell::family_word(data.family);
  }
}

TEST(Catalog, GroupsKeepTheirGivenOrder) {
  const PermissionCatalog c = acl::build_permission_catalog();
  const std::vector<std::string> core = {
      "core:path:default",    "core:event:default", "core:window:default",
      "core:webview:default", "core:app:default",   "core:image:default",
      "core:resources:default", "core:menu:default", "core:tray:default"};
  // Group members keep the order they were given, not byte order. That is why the core group lists
  // path first and tray last.
  EXPECT_EQ(table(c, "core").default_group->members, core);
  EXPECT_TRUE(table(c, "core").permissions.empty());

  const auto& event = table(c, "core:event");
  // The event group order is listen, unlisten, emit, emit-to. The table's own keys come back in
  // byte order instead.
  EXPECT_EQ(event.default_group->members,
            (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(keys_of(event.permissions),
            (std::vector<std::string>{"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten",
                                      "deny-emit", "deny-emit-to", "deny-listen", "deny-unlisten"}));

  const auto& path = table(c, "core:path");
  EXPECT_EQ(path.default_group->members.front(), "allow-resolve-directory");
  EXPECT_EQ(path.default_group->members.back(), "allow-is-absolute");
  EXPECT_EQ(path.permissions.begin()->first, "allow-basename");
  EXPECT_EQ(std::prev(path.permissions.end())->first, "deny-resolve-directory");

  const auto& window = table(c, "core:window");
  EXPECT_EQ(window.default_group->members.front(), "allow-get-all-windows");
  EXPECT_EQ(window.default_group->members.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(window.permissions.begin()->first, "allow-activity-name");
  EXPECT_EQ(std::prev(window.permissions.end())->first, "deny-unminimize");

  // Every family member is an allow- entry of its own table, once.
  for (const auto& [key, t] : c) {
    if (key == "core") continue;
    std::vector<std::string> seen;
    for (const std::string& m : t.default_group->members) {
      EXPECT_TRUE(m.starts_with("allow-") && t.permissions.contains(m)) << key << " " << m;
      EXPECT_EQ(std::count(seen.begin(), seen.end(), m), 0) << m;
      seen.push_back(m);
    }
  }
}

TEST(Catalog, ByteOrderWithinTables) {
  const PermissionCatalog c = acl::build_permission_catalog();
  struct Case {
    const char* table;
    const char* before;
    const char* after;
  };
  // Each pair differs where a shorter key ends or where a lower byte comes first. For example, '-'
  // in "max-size" sorts before 'i' in "maximizable", and "se" sorts before "sh".
  const Case cases[] = {
      {"core:event", "allow-emit", "allow-emit-to"},
      {"core:menu", "allow-remove", "allow-remove-at"},
      {"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
      {"core:window", "allow-set-max-size", "allow-set-maximizable"},
      {"core:window", "allow-set-min-size", "allow-set-minimizable"},
      {"core:window", "allow-set-size", "allow-set-size-constraints"},
      {"core:window", "allow-set-title", "allow-set-title-bar-style"},
      {"core:app", "allow-set-dock-visibility", "allow-shell-version"},
      {"core:app", "allow-shell-version", "allow-supports-multiple-windows"},
  };
  for (const Case& k : cases) {
    const auto keys = keys_of(table(c, k.table).permissions);
    EXPECT_LT(position(keys, k.before), position(keys, k.after)) << k.before << " / " << k.after;
  }
  const auto app = keys_of(table(c, "core:app").permissions);
  EXPECT_EQ(app.front(), "allow-app-hide");
  EXPECT_EQ(app.back(), "deny-version");
  // In core:app, allow-set-dock-visibility, allow-shell-version and
  // allow-supports-multiple-windows must sit next to one another, in that order.
  EXPECT_EQ(position(app, "allow-shell-version"), position(app, "allow-set-dock-visibility") + 1);
  EXPECT_EQ(position(app, "allow-supports-multiple-windows"), position(app, "allow-shell-version") + 1);
}

TEST(Catalog, ShortestAndLongestIdentifiers) {
  const PermissionCatalog c = acl::build_permission_catalog();
  std::vector<std::string> ids;
  for (const auto& [key, t] : c) {
    for (const auto& [id, e] : t.permissions) ids.push_back(id);
  }
  std::size_t shortest = SIZE_MAX, longest = 0;
  for (const auto& id : ids) {
    shortest = std::min(shortest, id.size());
    longest = std::max(longest, id.size());
  }
  std::vector<std::string> short_ids, long_ids;
  for (const auto& id : ids) {
    if (id.size() == shortest) short_ids.push_back(id);
    if (id.size() == longest) long_ids.push_back(id);
  }
  // The same identifier can occur in several tables, so the lists are sorted and made unique
  // before comparing. "deny-get" and "deny-new" are 8 bytes long.
  std::sort(short_ids.begin(), short_ids.end());
  short_ids.erase(std::unique(short_ids.begin(), short_ids.end()), short_ids.end());
  EXPECT_EQ(shortest, 8u);
  EXPECT_EQ(short_ids, (std::vector<std::string>{"deny-get", "deny-new"}));
  EXPECT_EQ(longest, 35u);
  EXPECT_EQ(long_ids, (std::vector<std::string>{"allow-set-as-windows-menu-for-nsapp",
                                                "allow-set-visible-on-all-workspaces"}));

  // The longest deny- identifier still holds its one command in denied_commands and nothing in
  // allowed_commands.
  const auto& help = table(c, "core:menu").permissions;
  EXPECT_EQ(help.find("deny-set-as-help-menu-for-nsapp")->denied_commands,
            std::vector<std::string>{"set_as_help_menu_for_nsapp"});
  EXPECT_TRUE(help.find("deny-set-as-help-menu-for-nsapp")->allowed_commands.empty());
  EXPECT_EQ(table(c, "core:tray").permissions.find("allow-set-icon-with-as-template")->allowed_commands,
            std::vector<std::string>{"set_icon_with_as_template"});
}

TEST(Catalog, OneIdentifierIsADifferentPermissionInEachTable) {
  const PermissionCatalog c = acl::build_permission_catalog();
  struct Case {
    const char* id;
    std::vector<const char*> tables;
  };
  const Case cases[] = {
      {"allow-new", {"core:image", "core:menu", "core:tray"}},
      {"allow-close", {"core:resources", "core:window"}},
      {"allow-set-icon", {"core:menu", "core:tray", "core:window"}},
      {"allow-set-title", {"core:tray", "core:window"}},
      {"allow-is-enabled", {"core:menu", "core:window"}},
  };
  // An identifier must be held by exactly the listed tables. Each table's record must be a
  // different object from the others' with the same identifier.
  for (const Case& k : cases) {
    std::size_t holders = 0;
    for (const auto& [key, t] : c) holders += t.permissions.contains(k.id) ? 1 : 0;
    EXPECT_EQ(holders, k.tables.size()) << k.id;
    for (const char* tk : k.tables) {
      const PermissionEntry* e = table(c, tk).permissions.find(k.id);
      ASSERT_NE(e, nullptr) << tk << " " << k.id;
      EXPECT_EQ(e->identifier, k.id);
      // Distinct records: each table owns its own copy.
      for (const char* other : k.tables) {
        if (other != tk) {
          EXPECT_NE(e, table(c, other).permissions.find(k.id));
        }
      }
    }
  }
  // allow-set-title is in the tray group, not the window group.
  const auto& tray = table(c, "core:tray").default_group->members;
  const auto& window = table(c, "core:window").default_group->members;
  EXPECT_NE(std::find(tray.begin(), tray.end(), "allow-set-title"), tray.end());
  EXPECT_EQ(std::find(window.begin(), window.end(), "allow-set-title"), window.end());
}

TEST(Catalog, ASecondEntryUnderAnIdentifierReplacesTheFirst) {
  PermissionCatalog c = acl::build_permission_catalog();
  auto* menu = c.find("core:menu");
  ASSERT_NE(menu, nullptr);
  const std::size_t before = menu->permissions.size();
  PermissionEntry replacement;
  replacement.identifier = "allow-new";
  replacement.allowed_commands = {"replacement"};
  // Inserting under allow-new replaces the menu entry, returns the old one (command "new") and
  // keeps the table's size. The tray table's allow-new is a separate record and keeps "new".
  auto old = menu->permissions.insert("allow-new", replacement);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->allowed_commands, std::vector<std::string>{"new"});
  EXPECT_EQ(menu->permissions.size(), before);
  EXPECT_EQ(menu->permissions.find("allow-new")->allowed_commands, std::vector<std::string>{"replacement"});
  // The other tables' allow-new are untouched.
  EXPECT_EQ(c.find("core:tray")->permissions.find("allow-new")->allowed_commands,
            std::vector<std::string>{"new"});
}

TEST(Catalog, IdentifiersAndKeysFromNames) {
  // Underscores become hyphens behind the allow- or deny- prefix. A group reference joins the
  // table key and group name with ':'. An access key is "plugin:" + family + "|" + command.
  EXPECT_EQ(shell::allow_identifier("set_as_app_menu"), "allow-set-as-app-menu");
  EXPECT_EQ(shell::deny_identifier("set_as_app_menu"), "deny-set-as-app-menu");
  EXPECT_EQ(shell::group_reference("core:app", "default"), "core:app:default");
  EXPECT_EQ(shell::access_key("app", "version"), "plugin:app|version");
  EXPECT_EQ(shell::family_table_key(shell::CommandFamily::Webview), "core:webview");
  // Every family's word must map back to that same family. Lookup is case-sensitive, so "App"
  // finds none.
  for (shell::CommandFamily f : shell::kCommandFamilies) {
    EXPECT_EQ(shell::family_from_word(shell::family_word(f)), f);
  }
  EXPECT_EQ(shell::family_from_word("App"), std::nullopt);
}
