/*
 * Serves the window and webview command families against the ShellHost the call carries. Commands
 * that need no window, such as listing windows or monitors or reading the cursor, are answered at
 * once. The other commands name their target through an optional "label" argument, which falls
 * back to the caller's own window or webview label and must exist in the host's current list.
 * serve_window recognises its labelled commands from two tables before it resolves the target, so
 * an unknown command returns an empty Served without reading its arguments.
 */
#include <utility>

#include "shell/core/family_call.hpp"

namespace tovrel::shell::families {
namespace {

bool contains(const std::vector<std::string>& labels, std::string_view label) {
  for (const std::string& l : labels) {
    if (l == label) return true;
  }
  return false;
}

// The window a command is about: the "label" argument, else the caller's.
Result<std::string> target_window(const FamilyCall& c) {
  auto label = c.arg<std::optional<std::string>>("label");
  if (!label) return err(label.error());
  std::string target = label->value_or(std::string(c.window_label));
  if (!contains(c.host.window_labels(), target)) return err("window \"" + target + "\" not found");
  return target;
}

// Uses the same fallback as target_window, but the target is compared with the label of each entry
// in the host's webview list.
Result<std::string> target_webview(const FamilyCall& c) {
  auto label = c.arg<std::optional<std::string>>("label");
  if (!label) return err(label.error());
  std::string target = label->value_or(std::string(c.webview_label));
  for (const WebviewLabel& w : c.host.webviews()) {
    if (w.label == target) return target;
  }
  return err("webview \"" + target + "\" not found");
}

// Each is_* query maps to one WindowState passed to host.state, so an entry added here is served
// with no other change.
constexpr std::pair<std::string_view, WindowState> kStateQueries[] = {
    {"is_fullscreen", WindowState::Fullscreen},   {"is_minimized", WindowState::Minimized},
    {"is_maximized", WindowState::Maximized},     {"is_focused", WindowState::Focused},
    {"is_decorated", WindowState::Decorated},     {"is_resizable", WindowState::Resizable},
    {"is_maximizable", WindowState::Maximizable}, {"is_minimizable", WindowState::Minimizable},
    {"is_closable", WindowState::Closable},       {"is_visible", WindowState::Visible},
    {"is_enabled", WindowState::Enabled},         {"is_always_on_top", WindowState::AlwaysOnTop},
};

// These commands also need a target window; anything listed here without its own branch below ends
// at the toggle_maximize call.
constexpr std::string_view kLabelledWindowCommands[] = {
    "title",        "inner_size",   "outer_size",   "inner_position",           "outer_position",
    "scale_factor", "theme",        "current_monitor", "internal_toggle_maximize",
};

}  // namespace

Served serve_window(const FamilyCall& c) {
  ShellHost& host = c.host;
  const std::string_view cmd = c.command;
  if (cmd == "get_all_windows") return Result<Json>(Json(host.window_labels()));
  if (cmd == "primary_monitor") return Result<Json>(monitor_json(host.primary_monitor()));
  if (cmd == "cursor_position") return Result<Json>(position_json(host.cursor_position()));
  if (cmd == "available_monitors") {
    Json list = Json::array();
    for (const MonitorInfo& m : host.available_monitors()) list.push_back(monitor_json(m));
    return Result<Json>(std::move(list));
  }
  if (cmd == "monitor_from_point") {
    auto x = c.arg<double>("x");
    if (!x) return Result<Json>(err(x.error()));
    auto y = c.arg<double>("y");
    if (!y) return Result<Json>(err(y.error()));
    for (const MonitorInfo& m : host.available_monitors()) {
      const double left = static_cast<double>(m.position.x);
      const double top = static_cast<double>(m.position.y);
      // Each monitor covers a half-open rectangle that includes its left and top edges but not its
      // right and bottom ones. With a 1920-wide monitor at x 0 and another at x 1920, the point x
      // 1920 matches only the second. The first match in the host's order wins.
      if (*x >= left && *x < left + static_cast<double>(m.size.width) && *y >= top &&
          *y < top + static_cast<double>(m.size.height)) {
        return Result<Json>(monitor_json(m));
      }
    }
    // A point outside every monitor answers null rather than an error.
    return Result<Json>(Json(nullptr));
  }

  std::optional<WindowState> query;
  for (const auto& [name, state] : kStateQueries) {
    if (cmd == name) query = state;
  }
  bool labelled = query.has_value();
  for (std::string_view name : kLabelledWindowCommands) labelled = labelled || cmd == name;
  // Not a window command this family knows, so another family may serve it.
  if (!labelled) return std::nullopt;

  auto target = target_window(c);
  if (!target) return Result<Json>(err(target.error()));
  const std::string& w = *target;
  // The state queries are checked first, since query was set only for them.
  if (query) return Result<Json>(Json(host.state(w, *query)));
  if (cmd == "title") return Result<Json>(Json(host.title(w)));
  if (cmd == "inner_size") return Result<Json>(size_json(host.inner_size(w)));
  if (cmd == "outer_size") return Result<Json>(size_json(host.outer_size(w)));
  if (cmd == "inner_position") return Result<Json>(position_json(host.inner_position(w)));
  if (cmd == "outer_position") return Result<Json>(position_json(host.outer_position(w)));
  if (cmd == "scale_factor") return Result<Json>(Json(host.scale_factor(w)));
  if (cmd == "theme") return Result<Json>(Json(host.theme(w) == Theme::Dark ? "dark" : "light"));
  if (cmd == "current_monitor") return Result<Json>(monitor_json(host.current_monitor(w)));
  // internal_toggle_maximize
  host.toggle_maximize(w);
  return Result<Json>(Json(nullptr));
}

Served serve_webview(const FamilyCall& c) {
  const std::string_view cmd = c.command;
  if (cmd == "get_all_webviews") {
    Json list = Json::array();
    for (const WebviewLabel& w : c.host.webviews()) list.push_back({{"windowLabel", w.window}, {"label", w.label}});
    return Result<Json>(std::move(list));
  }
  if (cmd != "webview_size" && cmd != "webview_position") return std::nullopt;
  auto target = target_webview(c);
  if (!target) return Result<Json>(err(target.error()));
  if (cmd == "webview_size") return Result<Json>(size_json(c.host.webview_size(*target)));
  return Result<Json>(position_json(c.host.webview_position(*target)));
}

}  // namespace tovrel::shell::families
