#include "manifest/build_app_manifest.hpp"

#include <string>
#include <utility>

#include "acl/access_map.hpp"
#include "acl/permission_tables.hpp"
#include "manifest/version_text.hpp"
#include "manifest/window_icon.hpp"
#include "shell/core/runtime.hpp"
#include "support/semver.hpp"

namespace tovrel {
namespace {

constexpr std::string_view kProductName = "Tovrel Voice";
constexpr std::string_view kIdentifier = "app.tovrel.voice";

// An operation that had to succeed: its error is a fatal start-up failure.
template <class T>
T expect_ok(support::Result<T> r, const std::source_location& site) {
  if (!r) shell::fail("expected a success, met an error: " + r.error(), site);
  return std::move(r).value();
}

shell::MainWindowSpec main_window(const std::string& product_name) {
  shell::MainWindowSpec w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(product_name);  // a copy of its own
  w.width = 1180.0;
  w.height = 760.0;
  w.min_width = 860.0;
  w.min_height = 560.0;
  w.center = true;
  return w;
}

}  // namespace

shell::AppManifest build_app_manifest(shell::AssetTable assets, const std::source_location& site) {
  // 1. The three identity texts.
  std::string product_name(kProductName);
  std::string version_text(tovrel::version_text());
  std::string identifier(kIdentifier);

  // 2.-3. The window and the application settings.
  shell::MainWindowSpec window = main_window(product_name);
  shell::AppSettings app_settings;
  app_settings.security = shell::SecuritySpec{};
  app_settings.windows.push_back(std::move(window));
  app_settings.global_bridge = true;

  // 4. Where the page came from.
  shell::BuildSpec build;
  build.frontend_dist = std::filesystem::path("../src");

  // 5. Packaging.
  shell::BundleSpec bundle;
  bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  bundle.runtime_install_mode = shell::DownloadBootstrapper{};
  bundle.rpm = shell::RpmSpec{};
  bundle.macos = shell::MacOsSpec{};
  bundle.ios = shell::IosSpec{};
  bundle.android = shell::AndroidSpec{};
  bundle.android.min_sdk_version = 24;

  // 6. The configuration.
  shell::AppConfiguration config;
  config.app_settings = std::move(app_settings);
  config.bundle = std::move(bundle);
  config.identifier = std::move(identifier);
  config.build = std::move(build);
  config.product_name = product_name;
  config.version_text = std::move(version_text);

  // 7. The page's files, owned by the manifest from here on.
  shell::AssetProvider asset_provider{std::make_unique<shell::AssetTable>(std::move(assets))};

  // 8. Package identity, from a temporary copy of the version text.
  std::string version_tmp(tovrel::version_text());
  shell::AppPackageInfo package_info;
  package_info.name = std::string(kProductName);
  package_info.version = expect_ok(support::parse_version(version_tmp), site);
  package_info.authors = "";
  package_info.description = "Tovrel Call";
  package_info.package_name = "tovrel-call";

  // 9. The permission tables of the shell's built-in command families.
  shell::PermissionCatalog catalog = acl::build_permission_catalog();

  // 10. What the main window's own page may call of them.
  shell::CommandAccessMap access = expect_ok(acl::build_command_access_map(catalog), site);

  // 11. The authority takes both over.
  shell::CommandAuthority authority(std::move(catalog), std::move(access));

  // 12. The finished manifest.
  auto scripts = shell::manifest_scripts(config.app_settings);
  shell::AppManifest m{
      std::move(config),
      std::move(package_info),
      std::nullopt,
      shell::WindowIcon{window_icon_rgba(), 16, 16},
      std::move(authority),
      std::move(asset_provider),
      scripts,
  };
  version_tmp.clear();
  version_tmp.shrink_to_fit();
  return m;
}

}  // namespace tovrel
