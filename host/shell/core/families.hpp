#pragma once
// The shell's built-in command families: the commands a page calls as
// "plugin:<family>|<command>" once the authority has let them through. They
// answer from the manifest, from pure path logic, and from the window through
// the ShellHost interface, synchronously on the main thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/command_call.hpp"
#include "shell/core/manifest.hpp"
#include "support/result.hpp"

namespace tovrel::shell {

// The shell's own version, as plugin:app|shell_version answers it.
inline constexpr std::string_view kShellVersion = "0.1.0";

// The internal family through which the bridge would fetch streamed data.
inline constexpr std::string_view kChannelFamily = "__channel__";

struct PhysicalSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct PhysicalPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

struct MonitorInfo {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
};

// The window states the is_* queries report.
enum class WindowState : std::uint8_t {
  Fullscreen,
  Minimized,
  Maximized,
  Focused,
  Decorated,
  Resizable,
  Maximizable,
  Minimizable,
  Closable,
  Visible,
  Enabled,
  AlwaysOnTop,
};

struct WebviewLabel {
  std::string window;  // the label of the window that holds it
  std::string label;
};

// What the families need to know about, and do to, the shell's windows. Sizes
// and positions are in physical pixels. The families check a label against
// window_labels()/webviews() before they pass it to any other operation.
class ShellHost {
 public:
  virtual ~ShellHost() = default;

  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::vector<WebviewLabel> webviews() const = 0;

  virtual std::string title(std::string_view window) const = 0;
  virtual PhysicalSize inner_size(std::string_view window) const = 0;
  virtual PhysicalSize outer_size(std::string_view window) const = 0;
  virtual PhysicalPosition inner_position(std::string_view window) const = 0;
  virtual PhysicalPosition outer_position(std::string_view window) const = 0;
  virtual bool state(std::string_view window, WindowState which) const = 0;
  virtual double scale_factor(std::string_view window) const = 0;
  virtual Theme theme(std::string_view window) const = 0;

  virtual std::optional<MonitorInfo> current_monitor(std::string_view window) const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  virtual std::vector<MonitorInfo> available_monitors() const = 0;
  virtual PhysicalPosition cursor_position() const = 0;

  // Maximizes the window, or restores it when it is maximized.
  virtual void toggle_maximize(std::string_view window) = 0;

  // A web view's size, and its position inside its window.
  virtual PhysicalSize webview_size(std::string_view webview) const = 0;
  virtual PhysicalPosition webview_position(std::string_view webview) const = 0;
};

// What the app family answers from the manifest.
struct AppFacts {
  std::string name;
  std::string version;
  std::string identifier;

  static AppFacts from(const AppManifest& manifest);
};

class BuiltinFamilies {
 public:
  // Registers path, event, window, webview, app, resources, image, menu and the
  // internal channel family, in this order. No tray family. The host must
  // outlive the families.
  BuiltinFamilies(AppFacts app, ShellHost& host);
  BuiltinFamilies(const AppManifest& manifest, ShellHost& host)
      : BuiltinFamilies(AppFacts::from(manifest), host) {}

  // The registered family words, in registration order.
  std::vector<std::string_view> registered() const;
  bool has_family(std::string_view family) const;

  // Runs a built-in call that the authority let through and answers it through
  // its resolver, always exactly once and before returning:
  //   an unregistered family: "plugin <family> not found";
  //   a command the shell does not serve: "command <name> is not supported by
  //   this shell";
  //   wrong arguments: "invalid args `<key>` for command `<command>`: ...".
  // window_label and webview_label name the caller; they are the default
  // target of the window and web-view commands.
  void run(CommandCall call, std::string_view window_label, std::string_view webview_label) const;

  // The same, giving back the answer instead of sending it: the JSON value, or
  // the error text.
  support::Result<Json> answer(std::string_view command, const Payload& payload,
                               std::string_view window_label, std::string_view webview_label) const;

 private:
  AppFacts app_;
  ShellHost* host_;
};

// Path logic on text alone, for the path family. Posix paths use "/"; Windows
// paths accept "/" and "\", know drive prefixes ("C:") and shares
// ("\\server\share"), and are written with "\".
enum class PathStyle : std::uint8_t { Posix, Windows };
PathStyle native_path_style();

namespace paths {

// The last component, without `ext` when it ends so (and is longer than it).
// A path with no last component ("", "/", "..") has no base name.
support::Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext,
                                      PathStyle style);
// The path without its last component; "." for a single relative component. A
// root alone, or an empty path, has no directory name.
support::Result<std::string> dirname(std::string_view path, PathStyle style);
// The text after the last "." of the base name, without the dot; a name with no
// dot, or whose only dot leads it (".bashrc"), has none.
support::Result<std::string> extname(std::string_view path, PathStyle style);
bool is_absolute(std::string_view path, PathStyle style);
// Removes "." components, empty components and ".." after a normal component;
// ".." above a root is dropped. An empty result is ".".
std::string normalize(std::string_view path, PathStyle style);
// Appends each part in turn (an absolute part starts afresh) and normalizes.
std::string join(std::span<const std::string> parts, PathStyle style);
// join with the working directory in front: absolute whenever `cwd` is.
std::string resolve(std::span<const std::string> parts, std::string_view cwd, PathStyle style);

}  // namespace paths

}  // namespace tovrel::shell
