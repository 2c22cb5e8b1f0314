/*
 * Builds the JSON form of a window's settings, plus two small derived values of the manifest.
 * window_spec_to_json writes every field of MainWindowSpec under its camelCase key. Each unset
 * optional becomes null, so the key is present either way. Enums become fixed strings, and
 * compound values become objects or arrays.
 */
#include "shell/core/manifest.hpp"

#include "shell/core/bridge_script.hpp"

namespace tovrel::shell {
namespace {

// Used for optionals whose value converts to JSON directly; a 16-byte data store identifier, for
// instance, becomes an array of 16 numbers.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json window_spec_to_json(const MainWindowSpec& w) {
  Json j = Json::object();
  j["label"] = w.label;
  j["create"] = w.create;
  j["url"] = w.url;
  j["title"] = w.title;
  j["width"] = w.width;
  j["height"] = w.height;
  j["minWidth"] = opt(w.min_width);
  j["minHeight"] = opt(w.min_height);
  j["center"] = w.center;

  j["dragDropEnabled"] = w.drag_drop_enabled;
  j["resizable"] = w.resizable;
  j["maximizable"] = w.maximizable;
  j["minimizable"] = w.minimizable;
  j["closable"] = w.closable;
  j["focus"] = w.focus;
  j["focusable"] = w.focusable;
  j["visible"] = w.visible;
  j["decorations"] = w.decorations;
  j["shadow"] = w.shadow;
  j["allowLinkPreview"] = w.allow_link_preview;
  j["generalAutofillEnabled"] = w.general_autofill_enabled;

  j["fullscreen"] = w.fullscreen;
  j["transparent"] = w.transparent;
  j["maximized"] = w.maximized;
  j["alwaysOnBottom"] = w.always_on_bottom;
  j["alwaysOnTop"] = w.always_on_top;
  j["visibleOnAllWorkspaces"] = w.visible_on_all_workspaces;
  j["contentProtected"] = w.content_protected;
  j["skipTaskbar"] = w.skip_taskbar;
  j["hiddenTitle"] = w.hidden_title;
  j["acceptFirstMouse"] = w.accept_first_mouse;
  j["incognito"] = w.incognito;
  j["zoomHotkeysEnabled"] = w.zoom_hotkeys_enabled;
  j["browserExtensionsEnabled"] = w.browser_extensions_enabled;
  j["useHttpsScheme"] = w.use_https_scheme;
  j["javascriptDisabled"] = w.javascript_disabled;
  j["disableInputAccessoryView"] = w.disable_input_accessory_view;

  j["x"] = opt(w.x);
  j["y"] = opt(w.y);
  j["maxWidth"] = opt(w.max_width);
  j["maxHeight"] = opt(w.max_height);
  // A flag is written as a boolean, and a margin as an object whose width and height come from the
  // position's x and y.
  j["preventOverflow"] = w.prevent_overflow
                             ? (std::holds_alternative<bool>(*w.prevent_overflow)
                                    ? Json(std::get<bool>(*w.prevent_overflow))
                                    : Json{{"width", std::get<LogicalPosition>(*w.prevent_overflow).x},
                                           {"height", std::get<LogicalPosition>(*w.prevent_overflow).y}})
                             : Json(nullptr);
  j["userAgent"] = opt(w.user_agent);
  j["windowClassname"] = opt(w.window_classname);
  j["theme"] = w.theme ? Json(*w.theme == Theme::Dark ? "dark" : "light") : Json(nullptr);
  j["trafficLightPosition"] =
      w.traffic_light_position
          ? Json{{"x", w.traffic_light_position->x}, {"y", w.traffic_light_position->y}}
          : Json(nullptr);
  j["tabbingIdentifier"] = opt(w.tabbing_identifier);
  j["additionalBrowserArgs"] = opt(w.additional_browser_args);
  // The effects are already held as JSON and are copied in as they are.
  j["windowEffects"] = w.window_effects ? *w.window_effects : Json(nullptr);
  j["parent"] = opt(w.parent);
  j["proxyUrl"] = opt(w.proxy_url);
  j["devtools"] = opt(w.devtools);
  // Written as [r, g, b, a], each from 0 to 255; the default alpha is 255.
  j["backgroundColor"] = w.background_color
                             ? Json::array({w.background_color->r, w.background_color->g,
                                            w.background_color->b, w.background_color->a})
                             : Json(nullptr);
  // Indexed by the enum's value, so this order must stay Disabled, Suspend, Throttle, as
  // BackgroundThrottling declares it.
  static constexpr const char* throttling[] = {"disabled", "suspend", "throttle"};
  j["backgroundThrottling"] = w.background_throttling
                                  ? Json(throttling[static_cast<int>(*w.background_throttling)])
                                  : Json(nullptr);
  j["dataDirectory"] = w.data_directory ? Json(w.data_directory->string()) : Json(nullptr);
  j["dataStoreIdentifier"] = opt(w.data_store_identifier);
  j["activityName"] = opt(w.activity_name);
  j["createdByActivityName"] = opt(w.created_by_activity_name);
  j["requestedBySceneIdentifier"] = opt(w.requested_by_scene_identifier);

  // The same rule applies here: the array follows TitleBarStyle's order. The style is always set,
  // so this key is never null.
  static constexpr const char* bar[] = {"Visible", "Transparent", "Overlay"};
  j["titleBarStyle"] = bar[static_cast<int>(w.title_bar_style)];
  // Any value other than Default is written as fluentOverlay.
  j["scrollBarStyle"] = w.scroll_bar_style == ScrollBarStyle::Default ? "default" : "fluentOverlay";
  return j;
}

std::optional<std::filesystem::path> webview_runtime_folder(
    const RuntimeInstallMode& mode, const std::optional<std::filesystem::path>& exe_dir) {
  // get_if yields null for every other mode; that, like an unknown executable folder, means there
  // is nothing to set.
  const auto* fixed = std::get_if<FixedRuntime>(&mode);
  if (!fixed || !exe_dir) return std::nullopt;
  return *exe_dir / fixed->path;
}

std::optional<std::span<const std::string_view>> manifest_scripts(const AppSettings& settings) {
  // The span comes from global_bridge_scripts only when the bridge is on.
  if (!settings.global_bridge) return std::nullopt;
  return global_bridge_scripts();
}

}  // namespace tovrel::shell
