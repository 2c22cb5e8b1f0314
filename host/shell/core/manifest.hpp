#pragma once
// The settled configuration the shell builds the application from. Every record
// starts out with the shell's own defaults; the program's manifest builder then
// sets what it wants. Absent (std::nullopt) and empty are different things.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/json.hpp"
#include "support/semver.hpp"

namespace tovrel::shell {

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class Theme { Light, Dark };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};
// Either a flag or a margin in pixels.
using PreventOverflow = std::variant<bool, LogicalPosition>;

// The settings of one window; the member names follow the keys of the window
// settings' JSON form (see window_spec_to_json).
struct MainWindowSpec {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // a path inside the embedded page
  std::string title = "Tovrel Shell";
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool center = false;

  bool drag_drop_enabled = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool allow_link_preview = true;
  bool general_autofill_enabled = true;

  bool fullscreen = false;
  bool transparent = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool disable_input_accessory_view = false;

  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  std::optional<std::string> user_agent;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  std::optional<LogicalPosition> traffic_light_position;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  std::optional<Json> window_effects;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  std::optional<std::filesystem::path> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;

  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
};

// The window settings in their JSON form: all 61 keys, an absent setting as null.
Json window_spec_to_json(const MainWindowSpec& spec);

struct AssetProtocolSpec {
  bool enable = false;
  std::vector<std::string> scope;
};

struct SecuritySpec {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  // When on, the shell may add its own sources to a policy.
  bool csp_modification = false;
  bool freeze_prototype = false;
  std::optional<std::map<std::string, std::string>> headers;
  AssetProtocolSpec asset_protocol;
  std::optional<std::string> isolation;
  std::vector<std::string> capabilities;
};

struct TrayIconSpec {
  std::string id;
  std::filesystem::path icon_path;
};

struct AppSettings {
  std::vector<MainWindowSpec> windows;
  SecuritySpec security;
  std::optional<TrayIconSpec> tray_icon;
  bool global_bridge = false;
};

struct BuildSpec {
  std::optional<std::filesystem::path> frontend_dist;
  std::optional<std::string> dev_url;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::vector<std::string>> features;
};

// How an installer brings the web engine along. Only the fixed-runtime mode names
// a folder (relative to the executable).
struct DownloadBootstrapper {
  bool silent = true;
};
struct EmbedBootstrapper {
  bool silent = true;
};
struct OfflineInstaller {
  bool silent = true;
};
struct SkipRuntime {};
struct FixedRuntime {
  std::filesystem::path path;
};
using RuntimeInstallMode =
    std::variant<DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, SkipRuntime, FixedRuntime>;

// Installer settings for other systems, as the shell's defaults make them.
struct RpmSpec {
  std::string release = "1";
  std::optional<std::string> epoch;
};
struct Size32 {
  std::uint32_t width = 0, height = 0;
};
struct Position32 {
  std::uint32_t x = 0, y = 0;
};
struct MacOsSpec {
  std::string minimum_system_version = "10.13";
  Size32 dmg_window_size{660, 400};
  Position32 dmg_app_position{180, 170};
  Position32 dmg_application_folder_position{480, 170};
  std::optional<std::string> signing_identity;
};
struct IosSpec {
  std::string minimum_system_version = "14.0";
  std::optional<std::string> development_team;
};
struct AndroidSpec {
  std::uint32_t min_sdk_version = 0;
  std::optional<std::uint32_t> version_code;
};

struct BundleSpec {
  bool active = false;
  std::vector<std::string> icons;
  RuntimeInstallMode runtime_install_mode = DownloadBootstrapper{};
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
  RpmSpec rpm;
  MacOsSpec macos;
  IosSpec ios;
  AndroidSpec android;
};

struct AppConfiguration {
  AppSettings app_settings;
  BundleSpec bundle;
  std::string identifier;
  BuildSpec build;
  std::optional<std::string> product_name;
  std::optional<std::string> version_text;
  std::map<std::string, Json> plugin_settings;
};

struct AppPackageInfo {
  std::string name;
  support::Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// 16 by 16 RGBA pixels compiled into the program; the record refers to them.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppManifest {
  AppConfiguration config;
  AppPackageInfo package_info;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<WindowIcon> window_icon;
  CommandAuthority authority;
  AssetProvider assets;
  // Initialisation scripts for every web view; absent when the bridge is off.
  std::optional<std::span<const std::string_view>> scripts;
};

// The manifest's script list for these settings: the bridge script when
// global_bridge is on, else none (pages then get no bridge object).
std::optional<std::span<const std::string_view>> manifest_scripts(const AppSettings& settings);

// Only the fixed-runtime mode names the engine's folder: the executable's folder
// joined with the mode's path. Nothing to set for any other mode, or when the
// executable's folder is unknown.
std::optional<std::filesystem::path> webview_runtime_folder(
    const RuntimeInstallMode& mode, const std::optional<std::filesystem::path>& exe_dir);

}  // namespace tovrel::shell
