/*
 * Builds the real command access map and CommandAuthority from the permission catalog and checks
 * them. The first group of tests covers the map itself: its 92 keys, the single entry under each
 * key, the error paths of resolve_grant, and deny entries reaching the denied map. The second
 * group covers CommandAuthority::decide and resolve_access: window label, origin, the denied map,
 * the check_app_commands switch, and use across threads. access_map() and authority() build
 * everything afresh on each call, so a test that changes its copy leaves the others unaffected.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "acl/access_map.hpp"
#include "acl/permission_tables.hpp"
#include "manifest/build_app_manifest.hpp"
#include "shell/core/acl.hpp"
#include "keys.hpp"

using namespace tovrel;
using testing_support::keys_of;
using shell::CallContext;
using shell::CallOrigin;
using shell::CommandAccessMap;
using shell::CommandAuthority;

namespace {

// Every key the built map must hold, in the order the map iterates them. The list is compared
// whole, so adding or dropping any default permission changes it. It is also the key list the
// manifest's authority must expose.
const std::vector<std::string> kExpectedKeys = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows", "plugin:app|version", "plugin:event|emit",
    "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size", "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get",
    "plugin:menu|insert", "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items",
    "plugin:menu|new", "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove",
    "plugin:menu|remove_at", "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory", "plugin:resources|close", "plugin:tray|get_by_id",
    "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
    "plugin:tray|set_visible", "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size", "plugin:window|activity_name",
    "plugin:window|available_monitors", "plugin:window|current_monitor",
    "plugin:window|cursor_position", "plugin:window|get_all_windows",
    "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme",
    "plugin:window|title",
};

// Throws the builder's error text, so a catalog that fails to resolve fails the test with that
// text instead of going on with an empty map.
CommandAccessMap access_map() {
  auto map = acl::build_command_access_map(acl::build_permission_catalog());
  if (!map) throw std::runtime_error(map.error());
  return std::move(map).value();
}

// Builds the catalog twice: once to resolve the map and once as the authority's own catalog.
CommandAuthority authority() { return CommandAuthority(acl::build_permission_catalog(), access_map()); }

// kLocal is the embedded page's address; kRemote is an ordinary https page. The decision tests
// choose between these two origins.
const CallOrigin kLocal = CallOrigin::local_page("tovrel://app.localhost/index.html");
const CallOrigin kRemote = CallOrigin::remote("https://example.com/");

}  // namespace

// Every default key comes from the same main-window grant. So each key holds exactly one entry,
// with no scope, the single window pattern "main", no web view pattern, and a local origin.
TEST(AccessMap, TheNinetyTwoKeysInStoredOrder) {
  const CommandAccessMap map = access_map();
  ASSERT_EQ(keys_of(map.allowed), kExpectedKeys);
  for (const auto& [key, list] : map.allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(list.size(), 1u);
    const shell::AllowedCommand& e = list.front();
    EXPECT_FALSE(e.scope_id.has_value());
    ASSERT_EQ(e.window_patterns.size(), 1u);
    EXPECT_EQ(e.window_patterns.front().source(), "main");
    EXPECT_TRUE(e.webview_patterns.empty());
    EXPECT_TRUE(std::holds_alternative<shell::LocalOrigin>(e.origin));
  }
  EXPECT_TRUE(map.denied.empty());
  EXPECT_TRUE(map.command_scopes.empty());
  EXPECT_TRUE(map.global_scopes.empty());
  EXPECT_FALSE(map.check_app_commands);
}

TEST(AccessMap, ByteOrderAndFamilyBlocks) {
  const auto keys = keys_of(access_map().allowed);
  // For a key that is missing, at() returns keys.size(), so a comparison with an absent key does
  // not crash; it only gives a misleading order.
  auto at = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  // A key that is a prefix of another sorts first ("emit" before "emit_to"). At the first
  // differing byte the smaller byte wins: '_' before 's' in "window_"/"windows", and 'b' before
  // 'e' in "maximizable"/"maximized".
  EXPECT_LT(at("plugin:event|emit"), at("plugin:event|emit_to"));
  EXPECT_LT(at("plugin:menu|remove"), at("plugin:menu|remove_at"));
  EXPECT_LT(at("plugin:menu|set_as_window_menu"), at("plugin:menu|set_as_windows_menu_for_nsapp"));
  EXPECT_LT(at("plugin:window|is_maximizable"), at("plugin:window|is_maximized"));

  // The families follow one another in key order, each in one block.
  std::vector<std::string> families;
  for (const auto& k : keys) {
    // The 7 skips "plugin:". For "plugin:app|name", find('|') is 10, so substr(7, 3) gives "app".
    // A family is pushed only when it differs from the previous one, so a family split into two
    // runs would appear twice and fail the comparison.
    std::string f = k.substr(7, k.find('|') - 7);
    if (families.empty() || families.back() != f) families.push_back(f);
  }
  EXPECT_EQ(families, (std::vector<std::string>{"app", "event", "image", "menu", "path", "resources",
                                                "tray", "webview", "window"}));
  // The shortest key is 7 + 3 + 1 + 4 = 15, as in "plugin:app|name". The longest is 7 + 4 + 1 + 29
  // = 41, as in "plugin:menu|set_as_windows_menu_for_nsapp".
  std::size_t shortest = SIZE_MAX, longest = 0;
  for (const auto& k : keys) {
    shortest = std::min(shortest, k.size());
    longest = std::max(longest, k.size());
  }
  EXPECT_EQ(shortest, 15u);
  EXPECT_EQ(longest, 41u);
}

// If the entries shared one compiled pattern, the first and last keys would point to the same
// GlobPattern. Distinct addresses show each entry holds its own. Only these two entries are
// compared.
TEST(AccessMap, EveryEntryOwnsItsPattern) {
  const CommandAccessMap map = access_map();
  const support::GlobPattern* first = &map.allowed.begin()->second.front().window_patterns.front();
  const support::GlobPattern* last = &std::prev(map.allowed.end())->second.front().window_patterns.front();
  EXPECT_NE(first, last);
}

TEST(AccessMap, GrantErrorsStopTheResolution) {
  const auto catalog = acl::build_permission_catalog();
  struct Case {
    acl::CapabilityGrant grant;
    const char* error_part;
  };
  // The grant's fields are the permission references, the window patterns, the web view patterns
  // and an optional pattern string. A bad pattern in any of them, a table key that does not exist,
  // an unknown identifier, or a bare reference with no table all end resolution with an error. The
  // error is matched by substring only.
  const std::vector<Case> cases = {
      {{{"core:default"}, {"["}, {}, std::nullopt}, "unterminated character class"},
      {{{"core:default"}, {"main"}, {"[a-"}, std::nullopt}, "unterminated character class"},
      {{{"core:default"}, {"main"}, {}, std::string("[z-a]")}, "reversed range"},
      {{{"core:nothing:default"}, {"main"}, {}, std::nullopt}, "names no permission table"},
      {{{"core:app:allow-nothing"}, {"main"}, {}, std::nullopt}, "not found"},
      {{{"default"}, {"main"}, {}, std::nullopt}, "names no permission table"},
  };
  for (const Case& k : cases) {
    auto r = acl::resolve_grant(catalog, k.grant);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(k.error_part), std::string::npos) << r.error();
  }

  // A group that names itself, through another table, is refused, not walked forever.
  auto looped = catalog;
  looped.find("core:app")->default_group->members.push_back("core:default");
  auto r = acl::resolve_grant(looped, acl::main_window_grant());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("includes itself"), std::string::npos) << r.error();
}

TEST(AccessMap, DenyEntriesReachTheDeniedMap) {
  const auto catalog = acl::build_permission_catalog();
  // Allow and deny for the same command are not cancelled during resolution: each lands in its own
  // map under the same key. Denied winning is decided later, by the authority.
  auto r = acl::resolve_grant(catalog, {{"core:window:allow-title", "core:window:deny-title"},
                                        {"main"}, {}, std::nullopt});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(keys_of(r->allowed), std::vector<std::string>{"plugin:window|title"});
  EXPECT_EQ(keys_of(r->denied), std::vector<std::string>{"plugin:window|title"});
}

TEST(Authority, BuiltByTheManifestWithEverythingItWasGiven) {
  // Checked at compile time, so a member that makes moving throw breaks the build rather than the
  // manifest.
  static_assert(std::is_nothrow_move_constructible_v<CommandAuthority>);
  const shell::AppManifest m = build_app_manifest(shell::AssetTable{});
  const CommandAuthority& a = m.authority;
  // Ten tables: "core" plus the nine families.
  EXPECT_EQ(a.catalog().size(), 10u);
  EXPECT_EQ(keys_of(a.allowed()), kExpectedKeys);
  EXPECT_TRUE(a.denied().empty());
  EXPECT_TRUE(a.command_scopes().empty());
  EXPECT_TRUE(a.global_scopes().empty());
  EXPECT_FALSE(a.check_app_commands());
}

TEST(Authority, DecisionTable) {
  const CommandAuthority a = authority();
  struct Case {
    const char* command;
    const char* window;
    CallOrigin origin;
    bool allowed;
  };
  // The window label is matched exactly and case-sensitively ("Main", "mai", "main2" and "" are
  // refused). A remote page is refused every plugin: command, and so is any plugin: command
  // without a key in the map. Commands without the plugin: prefix pass from the local page in any
  // window, because check_app_commands is false.
  const std::vector<Case> cases = {
      {"plugin:window|title", "main", kLocal, true},
      {"plugin:window|internal_toggle_maximize", "main", kLocal, true},
      {"plugin:app|version", "main", kLocal, true},
      {"plugin:resources|close", "main", kLocal, true},
      {"plugin:tray|set_title", "main", kLocal, true},
      {"plugin:tray|new", "main", kLocal, true},
      {"plugin:window|title", "Main", kLocal, false},
      {"plugin:window|title", "main2", kLocal, false},
      {"plugin:window|title", "mai", kLocal, false},
      {"plugin:window|title", "", kLocal, false},
      {"plugin:window|title", "main", kRemote, false},
      {"plugin:window|set_title", "main", kLocal, false},
      {"plugin:window|toggle_maximize", "main", kLocal, false},
      {"plugin:window|close", "main", kLocal, false},
      {"plugin:window|create", "main", kLocal, false},
      {"plugin:webview|create_webview_window", "main", kLocal, false},
      {"plugin:webview|create_webview", "main", kLocal, false},
      {"plugin:app|app_hide", "main", kLocal, false},
      {"plugin:window|Title", "main", kLocal, false},
      {"plugin:window|title ", "main", kLocal, false},
      {"plugin:nothing|x", "main", kLocal, false},
      {"plugin:", "main", kLocal, false},
      // The program's own commands: from the embedded page straight through.
      {"get_username", "main", kLocal, true},
      {"tcp_ping", "main", kLocal, true},
      {"get_username", "other", kLocal, true},
      {"tcp_ping", "main", kRemote, false},
      {"get_username", "main", kRemote, false},
      // The shell's channel fetch, from anywhere.
      {"plugin:__channel__|fetch", "main", kLocal, true},
      {"plugin:__channel__|fetch", "other", kRemote, true},
  };
  for (const Case& k : cases) {
    // The trace names the command, the window and the origin, so a failing row can be found among
    // the others.
    SCOPED_TRACE(std::string(k.command) + " from " + k.window + (k.origin.local ? " local" : " remote"));
    // The window label is passed both as the window and as the web view label, so a row matches if
    // either label fits a pattern.
    const shell::Decision d = a.decide(CallContext{k.command, k.window, k.window, k.origin});
    EXPECT_EQ(d.allowed, k.allowed);
    if (k.allowed) {
      EXPECT_TRUE(d.refusal.empty());
    } else {
      // Every refusal uses the same text, built from the command name, and carries no access
      // entries.
      EXPECT_EQ(d.refusal, "Command " + std::string(k.command) + " not allowed by ACL");
      EXPECT_TRUE(d.access.empty());
    }
  }
}

// Only a plugin: command that is allowed carries the matched entries. The program's own commands
// and the channel fetch are allowed with an empty access list.
TEST(Authority, AccessTravelsOnlyWithBuiltinCalls) {
  const CommandAuthority a = authority();
  const auto title = a.decide(CallContext{"plugin:window|title", "main", "main", kLocal});
  ASSERT_EQ(title.access.size(), 1u);
  EXPECT_EQ(title.access.front().window_patterns.front().source(), "main");
  EXPECT_TRUE(a.decide(CallContext{"get_username", "main", "main", kLocal}).access.empty());
  EXPECT_TRUE(a.decide(CallContext{"plugin:__channel__|fetch", "main", "main", kLocal}).access.empty());
}

// With check_app_commands set, the program's own commands need a key in the map like any plugin:
// command. get_username has none, so it is refused even from the local page in "main".
TEST(Authority, CheckAppCommandsMakesOwnCommandsNeedAnEntry) {
  CommandAccessMap map = access_map();
  map.check_app_commands = true;
  const CommandAuthority a(acl::build_permission_catalog(), std::move(map));
  const auto d = a.decide(CallContext{"get_username", "main", "main", kLocal});
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.refusal, "Command get_username not allowed by ACL");
  EXPECT_FALSE(a.decide(CallContext{"tcp_ping", "main", "main", kRemote}).allowed);
  EXPECT_TRUE(a.decide(CallContext{"plugin:window|title", "main", "main", kLocal}).allowed);
}

TEST(Authority, DeniedWinsOverAllowed) {
  CommandAccessMap map = access_map();
  // The same kind of entry that lets the call through in `allowed`.
  shell::AccessList denial;
  // Copying the very entry that allows the call shows that a matching denied entry overrides a
  // matching allowed one. It is not just an allowed entry that fails to match.
  denial.push_back(map.allowed.find("plugin:window|title")->front());
  map.denied.insert("plugin:window|title", std::move(denial));
  const CommandAuthority a(acl::build_permission_catalog(), std::move(map));
  const auto d = a.decide(CallContext{"plugin:window|title", "main", "main", kLocal});
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.refusal, "Command plugin:window|title not allowed by ACL");
  // resolve_access gives nothing for the denied command. plugin:window|theme has no denied entry
  // and still passes.
  EXPECT_EQ(a.resolve_access("plugin:window|title", "main", "main", kLocal), std::nullopt);
  EXPECT_TRUE(a.decide(CallContext{"plugin:window|theme", "main", "main", kLocal}).allowed);
}

TEST(Authority, ResolutionMatchesOriginAndEitherLabel) {
  auto pattern = [](const char* p) { return std::move(support::GlobPattern::compile(p)).value(); };
  shell::AllowedCommand by_webview;
  by_webview.webview_patterns.push_back(pattern("view-*"));
  shell::AllowedCommand remote;
  remote.window_patterns.push_back(pattern("main"));
  remote.origin = shell::RemoteOrigin{"https://*.example.com/*", pattern("https://*.example.com/*")};
  shell::AccessList list;
  list.push_back(by_webview);
  list.push_back(remote);
  CommandAccessMap map;
  map.allowed.insert("plugin:x|y", std::move(list));
  // An empty catalog is enough here: resolve_access goes only by the map given.
  const CommandAuthority a(shell::PermissionCatalog{}, std::move(map));

  // Local call from web view "view-1" in any window: the first entry only.
  auto r = a.resolve_access("plugin:x|y", "elsewhere", "view-1", kLocal);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().webview_patterns.size(), 1u);
  // Remote call at a matching address in window "main": the second only.
  r = a.resolve_access("plugin:x|y", "main", "other", CallOrigin::remote("https://a.example.com/p"));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<shell::RemoteOrigin>(r->front().origin));
  // Remote at another address, or local from a window that only the remote entry names.
  EXPECT_EQ(a.resolve_access("plugin:x|y", "main", "other", CallOrigin::remote("https://evil.com/")),
            std::nullopt);
  EXPECT_EQ(a.resolve_access("plugin:x|y", "main", "other", kLocal), std::nullopt);
  // A remote page in view-1 fits neither: the first entry is for the local page.
  EXPECT_EQ(a.resolve_access("plugin:x|y", "main", "view-1", CallOrigin::remote("https://evil.com/")),
            std::nullopt);
  // A command without a key in the map resolves to nothing.
  EXPECT_EQ(a.resolve_access("plugin:x|z", "main", "view-1", kLocal), std::nullopt);
}

// A default-built authority has an empty map, so every plugin: command is refused. The channel
// fetch and the program's own commands still pass, since check_app_commands starts false.
TEST(Authority, AnEmptyAuthorityRefusesEveryBuiltinButTheChannel) {
  const CommandAuthority a;
  EXPECT_FALSE(a.decide(CallContext{"plugin:window|title", "main", "main", kLocal}).allowed);
  EXPECT_TRUE(a.decide(CallContext{"plugin:__channel__|fetch", "main", "main", kLocal}).allowed);
  EXPECT_TRUE(a.decide(CallContext{"tcp_ping", "main", "main", kLocal}).allowed);
}

TEST(Authority, DecidesFromManyThreadsAndAfterAMove) {
  CommandAuthority moved = authority();
  const CommandAuthority a = std::move(moved);
  std::vector<std::thread> threads;
  // 4 threads × 500 rounds, and only the title call is allowed: 2000 allowed calls, and none of
  // the close calls.
  std::atomic<int> allowed{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (a.decide(CallContext{"plugin:window|title", "main", "main", kLocal}).allowed) ++allowed;
        if (a.decide(CallContext{"plugin:window|close", "main", "main", kLocal}).allowed) ++allowed;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(allowed.load(), 2000);
}
