#include "shell/core/families.hpp"

#include <cctype>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "shell/core/acl.hpp"
#include "shell/core/args.hpp"

namespace tovrel::shell {
namespace {

using support::err;
using support::Result;

// nullopt: the family does not serve the command.
using Served = std::optional<Result<Json>>;

std::string unsupported(std::string_view command) {
  return "command " + std::string(command) + " is not supported by this shell";
}

// ---------------------------------------------------------------------------
// Arguments: members of the JSON object the page sent. Every failure is an
// answer, never an exception.

class Args {
 public:
  Args(const Payload& payload, std::string_view command) : payload_(payload), command_(command) {}

  Result<std::optional<std::string>> optional_string(std::string_view key) const {
    auto v = member(key, false);
    if (!v) return err(v.error());
    if (!*v) return std::optional<std::string>();
    if (!(*v)->is_string()) return err(wrong_type(key, **v, "a string"));
    return std::optional<std::string>((*v)->get<std::string>());
  }

  Result<std::string> string(std::string_view key) const {
    auto v = member(key, true);
    if (!v) return err(v.error());
    if (!(*v)->is_string()) return err(wrong_type(key, **v, "a string"));
    return (*v)->get<std::string>();
  }

  Result<double> number(std::string_view key) const {
    auto v = member(key, true);
    if (!v) return err(v.error());
    if (!(*v)->is_number()) return err(wrong_type(key, **v, "a number"));
    return (*v)->get<double>();
  }

  Result<std::vector<std::string>> strings(std::string_view key) const {
    auto v = member(key, true);
    if (!v) return err(v.error());
    const Json& list = **v;
    if (!list.is_array()) return err(wrong_type(key, list, "a sequence of strings"));
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const Json& item : list) {
      if (!item.is_string()) return err(wrong_type(key, item, "a string"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }

 private:
  // The member under key; nullptr when an optional one is absent or null.
  Result<const Json*> member(std::string_view key, bool required) const {
    auto found = detail::find_arg(payload_, command_, key);
    if (found) {
      if (required || !found.value()->is_null()) return found.value();
      return static_cast<const Json*>(nullptr);
    }
    // An optional argument may be left out; a bytes payload still is an error.
    if (!required && !std::holds_alternative<Bytes>(payload_)) return static_cast<const Json*>(nullptr);
    return err(detail::invalid_args(command_, key, found.error()));
  }

  std::string wrong_type(std::string_view key, const Json& found, std::string_view expected) const {
    return detail::invalid_args(command_, key, detail::invalid_type(found, expected));
  }

  const Payload& payload_;
  std::string command_;
};

// ---------------------------------------------------------------------------
// Answers

Json size_json(PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json monitor_json(const MonitorInfo& m) {
  return Json{{"name", m.name ? Json(*m.name) : Json(nullptr)},
              {"size", size_json(m.size)},
              {"position", position_json(m.position)},
              {"scaleFactor", m.scale_factor}};
}
Json monitor_json(const std::optional<MonitorInfo>& m) { return m ? monitor_json(*m) : Json(nullptr); }

struct Call {
  std::string_view full;     // plugin:<family>|<command>
  std::string_view command;  // the part after "|"
  const Payload& payload;
  std::string_view window_label;
  std::string_view webview_label;
  const AppFacts& app;
  ShellHost& host;
  Args args;
};

// ---------------------------------------------------------------------------
// path

std::string working_directory(std::error_code& ec) {
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  const std::u8string text = cwd.u8string();
  return std::string(text.begin(), text.end());
}

Result<Json> text_answer(Result<std::string> r) {
  if (!r) return err(r.error());
  return Json(std::move(r).value());
}

Served serve_path(const Call& c) {
  const PathStyle style = native_path_style();
  const std::string_view cmd = c.command;
  if (cmd == "basename" || cmd == "dirname" || cmd == "extname" || cmd == "is_absolute" ||
      cmd == "normalize") {
    auto path = c.args.string("path");
    if (!path) return Result<Json>(err(path.error()));
    if (cmd == "is_absolute") return Result<Json>(Json(paths::is_absolute(*path, style)));
    if (cmd == "normalize") return Result<Json>(Json(paths::normalize(*path, style)));
    if (cmd == "dirname") return text_answer(paths::dirname(*path, style));
    if (cmd == "extname") return text_answer(paths::extname(*path, style));
    auto ext = c.args.optional_string("ext");
    if (!ext) return Result<Json>(err(ext.error()));
    const std::optional<std::string_view> suffix =
        ext->has_value() ? std::optional<std::string_view>(**ext) : std::nullopt;
    return text_answer(paths::basename(*path, suffix, style));
  }
  if (cmd == "join" || cmd == "resolve") {
    auto parts = c.args.strings("paths");
    if (!parts) return Result<Json>(err(parts.error()));
    if (cmd == "join") return Result<Json>(Json(paths::join(*parts, style)));
    std::error_code ec;
    const std::string cwd = working_directory(ec);
    if (ec) return Result<Json>(err("the working directory is unknown: " + ec.message()));
    return Result<Json>(Json(paths::resolve(*parts, cwd, style)));
  }
  return std::nullopt;  // resolve_directory needs the system's folders, which this shell does not map
}

// ---------------------------------------------------------------------------
// window and webview

bool contains(const std::vector<std::string>& labels, std::string_view label) {
  for (const std::string& l : labels) {
    if (l == label) return true;
  }
  return false;
}

// The window a command is about: the "label" argument, else the caller's.
Result<std::string> target_window(const Call& c) {
  auto label = c.args.optional_string("label");
  if (!label) return err(label.error());
  std::string target = label->value_or(std::string(c.window_label));
  if (!contains(c.host.window_labels(), target)) return err("window \"" + target + "\" not found");
  return target;
}

Result<std::string> target_webview(const Call& c) {
  auto label = c.args.optional_string("label");
  if (!label) return err(label.error());
  std::string target = label->value_or(std::string(c.webview_label));
  for (const WebviewLabel& w : c.host.webviews()) {
    if (w.label == target) return target;
  }
  return err("webview \"" + target + "\" not found");
}

constexpr std::pair<std::string_view, WindowState> kStateQueries[] = {
    {"is_fullscreen", WindowState::Fullscreen},   {"is_minimized", WindowState::Minimized},
    {"is_maximized", WindowState::Maximized},     {"is_focused", WindowState::Focused},
    {"is_decorated", WindowState::Decorated},     {"is_resizable", WindowState::Resizable},
    {"is_maximizable", WindowState::Maximizable}, {"is_minimizable", WindowState::Minimizable},
    {"is_closable", WindowState::Closable},       {"is_visible", WindowState::Visible},
    {"is_enabled", WindowState::Enabled},         {"is_always_on_top", WindowState::AlwaysOnTop},
};

constexpr std::string_view kLabelledWindowCommands[] = {
    "title",        "inner_size",   "outer_size",   "inner_position",           "outer_position",
    "scale_factor", "theme",        "current_monitor", "internal_toggle_maximize",
};

Served serve_window(const Call& c) {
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
    auto x = c.args.number("x");
    if (!x) return Result<Json>(err(x.error()));
    auto y = c.args.number("y");
    if (!y) return Result<Json>(err(y.error()));
    for (const MonitorInfo& m : host.available_monitors()) {
      const double left = static_cast<double>(m.position.x);
      const double top = static_cast<double>(m.position.y);
      if (*x >= left && *x < left + static_cast<double>(m.size.width) && *y >= top &&
          *y < top + static_cast<double>(m.size.height)) {
        return Result<Json>(monitor_json(m));
      }
    }
    return Result<Json>(Json(nullptr));
  }

  std::optional<WindowState> query;
  for (const auto& [name, state] : kStateQueries) {
    if (cmd == name) query = state;
  }
  bool labelled = query.has_value();
  for (std::string_view name : kLabelledWindowCommands) labelled = labelled || cmd == name;
  if (!labelled) return std::nullopt;

  auto target = target_window(c);
  if (!target) return Result<Json>(err(target.error()));
  const std::string& w = *target;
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

Served serve_webview(const Call& c) {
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

// ---------------------------------------------------------------------------
// app, the channel, and the families that serve nothing here

Served serve_app(const Call& c) {
  const std::string_view cmd = c.command;
  if (cmd == "name") return Result<Json>(Json(c.app.name));
  if (cmd == "version") return Result<Json>(Json(c.app.version));
  if (cmd == "identifier") return Result<Json>(Json(c.app.identifier));
  if (cmd == "shell_version") return Result<Json>(Json(std::string(kShellVersion)));
  // Not an installed bundle of a known kind.
  if (cmd == "bundle_type") return Result<Json>(Json(nullptr));
  // The shell holds its one main window and opens no other.
  if (cmd == "supports_multiple_windows") return Result<Json>(Json(false));
  return std::nullopt;
}

Served serve_channel(const Call& c) {
  if (c.command != "fetch") return std::nullopt;
  // No command of this shell streams its answer, so no channel is ever open.
  return Result<Json>(err(std::string("no channel is open to fetch data from")));
}

Served serve_nothing(const Call&) { return std::nullopt; }

struct FamilyDef {
  std::string_view word;
  Served (*serve)(const Call&);
};

constexpr FamilyDef kRegistered[] = {
    {"path", serve_path},         {"event", serve_nothing},      {"window", serve_window},
    {"webview", serve_webview},   {"app", serve_app},            {"resources", serve_nothing},
    {"image", serve_nothing},     {"menu", serve_nothing},       {kChannelFamily, serve_channel},
};

const FamilyDef* find_family(std::string_view word) {
  for (const FamilyDef& f : kRegistered) {
    if (f.word == word) return &f;
  }
  return nullptr;
}

}  // namespace

AppFacts AppFacts::from(const AppManifest& manifest) {
  return AppFacts{manifest.package_info.name, manifest.package_info.version.to_string(),
                  manifest.config.identifier};
}

BuiltinFamilies::BuiltinFamilies(AppFacts app, ShellHost& host) : app_(std::move(app)), host_(&host) {}

std::vector<std::string_view> BuiltinFamilies::registered() const {
  std::vector<std::string_view> words;
  for (const FamilyDef& f : kRegistered) words.push_back(f.word);
  return words;
}

bool BuiltinFamilies::has_family(std::string_view family) const { return find_family(family) != nullptr; }

Result<Json> BuiltinFamilies::answer(std::string_view command, const Payload& payload,
                                     std::string_view window_label, std::string_view webview_label) const {
  if (!is_builtin_command(command)) {
    return err("command " + std::string(command) + " is not a built-in command");
  }
  const std::string_view rest = command.substr(kBuiltinPrefix.size());
  const auto bar = rest.find('|');
  const std::string_view family = rest.substr(0, bar);
  const std::string_view name = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  const FamilyDef* def = find_family(family);
  if (!def) return err("plugin " + std::string(family) + " not found");

  const Call call{command, name, payload, window_label, webview_label, app_, *host_, Args(payload, name)};
  try {
    Served served = def->serve(call);
    if (!served) return err(unsupported(command));
    return std::move(*served);
  } catch (const std::exception& e) {
    // The argument reader never throws; this is the last guard for the host.
    return err("command " + std::string(command) + " failed: " + e.what());
  }
}

void BuiltinFamilies::run(CommandCall call, std::string_view window_label,
                          std::string_view webview_label) const {
  Result<Json> r = answer(call.name, call.payload, window_label, webview_label);
  if (r) {
    call.resolver.resolve(*r);
  } else {
    call.resolver.reject(r.error());
  }
}

// ---------------------------------------------------------------------------
// Path logic

PathStyle native_path_style() {
#ifdef _WIN32
  return PathStyle::Windows;
#else
  return PathStyle::Posix;
#endif
}

namespace paths {
namespace {

struct Parsed {
  std::string prefix;  // "C:" or "\\server\share" (Windows only)
  bool root = false;   // a separator right after the prefix
  std::vector<std::string> parts;
};

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::Windows && c == '\\'); }

Parsed parse(std::string_view p, PathStyle style) {
  Parsed out;
  std::size_t i = 0;
  if (style == PathStyle::Windows) {
    if (p.size() >= 2 && is_sep(p[0], style) && is_sep(p[1], style)) {
      std::size_t server_end = 2;
      while (server_end < p.size() && !is_sep(p[server_end], style)) ++server_end;
      std::size_t share_end = server_end;
      if (share_end < p.size()) {
        ++share_end;
        while (share_end < p.size() && !is_sep(p[share_end], style)) ++share_end;
      }
      out.prefix = "\\\\" + std::string(p.substr(2, server_end - 2));
      if (share_end > server_end) out.prefix += "\\" + std::string(p.substr(server_end + 1, share_end - server_end - 1));
      out.root = true;
      i = share_end;
    } else if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
      out.prefix = std::string(p.substr(0, 2));
      i = 2;
    }
  }
  if (i < p.size() && is_sep(p[i], style)) out.root = true;
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i], style)) ++i;
    std::size_t start = i;
    while (i < p.size() && !is_sep(p[i], style)) ++i;
    std::string_view part = p.substr(start, i - start);
    if (!part.empty() && part != ".") out.parts.emplace_back(part);
  }
  return out;
}

bool absolute(const Parsed& p, PathStyle style) {
  return style == PathStyle::Posix ? p.root : (p.root && !p.prefix.empty());
}

void fold(Parsed& p) {
  std::vector<std::string> kept;
  for (std::string& part : p.parts) {
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!p.root) {
        kept.push_back(std::move(part));
      }
    } else {
      kept.push_back(std::move(part));
    }
  }
  p.parts = std::move(kept);
}

std::string render(const Parsed& p, PathStyle style) {
  const char sep = style == PathStyle::Windows ? '\\' : '/';
  std::string s = p.prefix;
  if (p.root) s += sep;
  for (std::size_t k = 0; k < p.parts.size(); ++k) {
    if (k) s += sep;
    s += p.parts[k];
  }
  return s;
}

bool same_drive(std::string_view a, std::string_view b) {
  return a.size() == 2 && b.size() == 2 &&
         std::toupper(static_cast<unsigned char>(a[0])) == std::toupper(static_cast<unsigned char>(b[0]));
}

void push(Parsed& acc, std::string_view part, PathStyle style) {
  if (part.empty()) return;
  Parsed next = parse(part, style);
  if (absolute(next, style)) {
    acc = std::move(next);
  } else if (next.root) {
    // "\dir": from the root of the drive so far.
    acc.root = true;
    acc.parts = std::move(next.parts);
  } else if (!next.prefix.empty() && !same_drive(acc.prefix, next.prefix)) {
    // "D:dir" on another drive than the one so far starts afresh.
    acc = std::move(next);
  } else {
    for (std::string& p : next.parts) acc.parts.push_back(std::move(p));
  }
}

std::string finish(Parsed p, PathStyle style) {
  fold(p);
  std::string s = render(p, style);
  return s.empty() ? "." : s;
}

std::string quoted(std::string_view path) { return "path \"" + std::string(path) + "\""; }

}  // namespace

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext, PathStyle style) {
  const Parsed p = parse(path, style);
  if (p.parts.empty() || p.parts.back() == "..") return err(quoted(path) + " has no base name");
  std::string name = p.parts.back();
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.resize(name.size() - ext->size());
  }
  return name;
}

Result<std::string> dirname(std::string_view path, PathStyle style) {
  Parsed p = parse(path, style);
  if (p.parts.empty()) return err(quoted(path) + " has no directory name");
  p.parts.pop_back();
  std::string s = render(p, style);
  return s.empty() ? std::string(".") : s;
}

Result<std::string> extname(std::string_view path, PathStyle style) {
  auto name = basename(path, std::nullopt, style);
  if (!name) return err(name.error());
  const auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return err(quoted(path) + " has no extension");
  return name->substr(dot + 1);
}

bool is_absolute(std::string_view path, PathStyle style) { return absolute(parse(path, style), style); }

std::string normalize(std::string_view path, PathStyle style) { return finish(parse(path, style), style); }

std::string join(std::span<const std::string> parts, PathStyle style) {
  Parsed acc;
  for (const std::string& part : parts) push(acc, part, style);
  return finish(std::move(acc), style);
}

std::string resolve(std::span<const std::string> parts, std::string_view cwd, PathStyle style) {
  Parsed acc;
  push(acc, cwd, style);
  for (const std::string& part : parts) push(acc, part, style);
  return finish(std::move(acc), style);
}

}  // namespace paths

}  // namespace tovrel::shell
