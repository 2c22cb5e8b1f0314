/*
 * Builds the program's AppManifest from an empty asset table and checks its identity, build and
 * bundle settings, its security settings, the full JSON form of its main window, its package data,
 * icons and script list, and that two builds match. It also checks that webview_runtime_folder
 * names a folder only for the fixed-runtime install mode.
 */
#include <gtest/gtest.h>

#include "manifest/build_app_manifest.hpp"
#include "shell/core/bridge_script.hpp"
#include "shell/core/manifest.hpp"

using namespace tovrel;
using shell::Json;

namespace {
// Each call builds a new manifest, so tests share no state.
shell::AppManifest make() { return build_app_manifest(shell::AssetTable{}); }
}  // namespace

TEST(Manifest, IdentityAndConfiguration) {
  const auto m = make();
  const auto& c = m.config;
  EXPECT_EQ(c.identifier, "app.tovrel.voice");
  EXPECT_EQ(c.product_name, std::optional<std::string>("Tovrel Voice"));
  EXPECT_EQ(c.version_text, std::optional<std::string>("0.1.0"));
  EXPECT_TRUE(c.plugin_settings.empty());
  ASSERT_EQ(c.app_settings.windows.size(), 1u);
  EXPECT_TRUE(c.app_settings.global_bridge);
  EXPECT_FALSE(c.app_settings.tray_icon.has_value());
  EXPECT_EQ(c.build.frontend_dist, std::optional<std::filesystem::path>("../src"));
  EXPECT_FALSE(c.build.dev_url.has_value());
  EXPECT_FALSE(c.build.before_build_command.has_value());
  const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png",
                                          "icons/128x128@2x.png", "icons/icon.ico"};
  EXPECT_EQ(c.bundle.icons, icons);
  // The install mode is a variant; the program does not choose the fixed runtime.
  EXPECT_FALSE(std::holds_alternative<shell::FixedRuntime>(c.bundle.runtime_install_mode));
  EXPECT_EQ(c.bundle.rpm.release, "1");
  EXPECT_EQ(c.bundle.macos.minimum_system_version, "10.13");
  EXPECT_EQ(c.bundle.macos.dmg_window_size.width, 660u);
  EXPECT_EQ(c.bundle.macos.dmg_window_size.height, 400u);
  EXPECT_EQ(c.bundle.macos.dmg_app_position.x, 180u);
  EXPECT_EQ(c.bundle.macos.dmg_application_folder_position.x, 480u);
  EXPECT_EQ(c.bundle.ios.minimum_system_version, "14.0");
  EXPECT_EQ(c.bundle.android.min_sdk_version, 24u);
}

TEST(Manifest, SecurityIsAllEmptyOrOff) {
  const auto& s = make().config.app_settings.security;
  EXPECT_FALSE(s.csp.has_value());
  EXPECT_FALSE(s.dev_csp.has_value());
  EXPECT_FALSE(s.csp_modification);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.headers.has_value());
  EXPECT_FALSE(s.asset_protocol.enable);
  EXPECT_TRUE(s.asset_protocol.scope.empty());
  EXPECT_FALSE(s.isolation.has_value());
  EXPECT_TRUE(s.capabilities.empty());
}

// Every key is checked: 9 own values, 12 true, 16 false, 22 null and 2 strings make 61. With the
// size check, this means no extra key can appear, and j.at fails the test on any missing one.
TEST(Manifest, MainWindowSettingsAgainstTheirValuesAndDefaults) {
  const auto m = make();
  const auto& w = m.config.app_settings.windows.front();
  const Json j = shell::window_spec_to_json(w);
  EXPECT_EQ(j.size(), 61u);

  const Json own = {{"label", "main"},     {"create", true},     {"url", "index.html"},
                    {"title", "Tovrel Voice"}, {"width", 1180.0}, {"height", 760.0},
                    {"minWidth", 860.0},   {"minHeight", 560.0}, {"center", true}};
  for (const auto& [k, v] : own.items()) EXPECT_EQ(j.at(k), v) << k;

  for (const char* k : {"dragDropEnabled", "resizable", "maximizable", "minimizable", "closable", "focus",
                        "focusable", "visible", "decorations", "shadow", "allowLinkPreview",
                        "generalAutofillEnabled"}) {
    EXPECT_EQ(j.at(k), true) << k;
  }
  for (const char* k : {"fullscreen", "transparent", "maximized", "alwaysOnBottom", "alwaysOnTop",
                        "visibleOnAllWorkspaces", "contentProtected", "skipTaskbar", "hiddenTitle",
                        "acceptFirstMouse", "incognito", "zoomHotkeysEnabled", "browserExtensionsEnabled",
                        "useHttpsScheme", "javascriptDisabled", "disableInputAccessoryView"}) {
    EXPECT_EQ(j.at(k), false) << k;
  }
  for (const char* k : {"x", "y", "maxWidth", "maxHeight", "preventOverflow", "userAgent", "windowClassname",
                        "theme", "trafficLightPosition", "tabbingIdentifier", "additionalBrowserArgs",
                        "windowEffects", "parent", "proxyUrl", "devtools", "backgroundColor",
                        "backgroundThrottling", "dataDirectory", "dataStoreIdentifier", "activityName",
                        "createdByActivityName", "requestedBySceneIdentifier"}) {
    EXPECT_TRUE(j.at(k).is_null()) << k;
  }
  EXPECT_EQ(j.at("titleBarStyle"), "Visible");
  EXPECT_EQ(j.at("scrollBarStyle"), "default");

  // The title is a copy of the product name, not the same storage.
  EXPECT_EQ(w.title, *m.config.product_name);
  // Comparing addresses shows the title holds its own copy of the text.
  EXPECT_NE(static_cast<const void*>(w.title.data()), static_cast<const void*>(m.config.product_name->data()));
}

// A default MainWindowSpec gives 800x600, no minimum width and no centering, so each value the
// program sets above is a real change.
TEST(Manifest, ShellDefaultsDifferWhereTheProgramSetsItsOwn) {
  const Json d = shell::window_spec_to_json(shell::MainWindowSpec{});
  EXPECT_EQ(d.at("width"), 800.0);
  EXPECT_EQ(d.at("height"), 600.0);
  EXPECT_TRUE(d.at("minWidth").is_null());
  EXPECT_EQ(d.at("center"), false);
  EXPECT_NE(d.at("title"), "Tovrel Voice");
}

TEST(Manifest, PackageIdentityIconsAndScripts) {
  const auto m = make();
  EXPECT_EQ(m.package_info.name, "Tovrel Voice");
  // Version has five fields; the last two are empty text.
  EXPECT_EQ(m.package_info.version, (tovrel::support::Version{0, 1, 0, "", ""}));
  EXPECT_EQ(m.package_info.authors, "");
  EXPECT_EQ(m.package_info.description, "Tovrel Call");
  EXPECT_EQ(m.package_info.package_name, "tovrel-call");
  // There is no app icon, only a 16x16 window icon, and one script.
  EXPECT_FALSE(m.app_icon.has_value());
  ASSERT_TRUE(m.window_icon.has_value());
  EXPECT_EQ(m.window_icon->width, 16u);
  EXPECT_EQ(m.window_icon->height, 16u);
  ASSERT_TRUE(m.scripts.has_value());
  EXPECT_EQ(m.scripts->size(), 1u);
}

TEST(Manifest, TheScriptListFollowsTheGlobalBridgeFlag) {
  shell::AppSettings settings;
  settings.global_bridge = false;
  // With the flag off there is no list at all, not an empty one.
  EXPECT_FALSE(shell::manifest_scripts(settings).has_value());
  settings.global_bridge = true;
  const auto on = shell::manifest_scripts(settings);
  ASSERT_TRUE(on.has_value());
  ASSERT_EQ(on->size(), 1u);
  EXPECT_EQ(on->front(), shell::global_bridge_scripts().front());

  // The built manifest's list is the one its own settings give.
  const auto m = make();
  ASSERT_TRUE(m.scripts.has_value());
  // This compares addresses: the manifest's list must share storage with the list manifest_scripts
  // gives, not be a copy of it.
  EXPECT_EQ(m.scripts->data(), shell::manifest_scripts(m.config.app_settings)->data());
}

// Building twice must give equal results.
TEST(Manifest, TwoBuildsAreEqual) {
  const auto a = make(), b = make();
  EXPECT_EQ(shell::window_spec_to_json(a.config.app_settings.windows[0]),
            shell::window_spec_to_json(b.config.app_settings.windows[0]));
  EXPECT_EQ(a.config.identifier, b.config.identifier);
  EXPECT_EQ(a.package_info.version, b.package_info.version);
}

// The fixed mode's folder is joined under the given path. Without a path there is no folder, and
// every other mode gives none either.
TEST(RuntimeFolder, OnlyTheFixedRuntimeModeNamesAFolder) {
  const std::filesystem::path exe = "/opt/tovrel";
  EXPECT_EQ(shell::webview_runtime_folder(shell::FixedRuntime{"runtime"}, exe),
            std::optional<std::filesystem::path>("/opt/tovrel/runtime"));
  EXPECT_EQ(shell::webview_runtime_folder(shell::FixedRuntime{"runtime"}, std::nullopt), std::nullopt);
  for (const shell::RuntimeInstallMode& mode :
       {shell::RuntimeInstallMode{shell::DownloadBootstrapper{}}, shell::RuntimeInstallMode{shell::EmbedBootstrapper{}},
        shell::RuntimeInstallMode{shell::OfflineInstaller{}}, shell::RuntimeInstallMode{shell::SkipRuntime{}}}) {
    EXPECT_EQ(shell::webview_runtime_folder(mode, exe), std::nullopt);
  }
}
