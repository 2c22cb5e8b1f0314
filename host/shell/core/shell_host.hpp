#pragma once
// What the built-in families see of the shell's windows and web views: the
// ShellHost interface, which the Qt adapter implements, and the values it gives.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/manifest.hpp"

namespace tovrel::shell {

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

}  // namespace tovrel::shell
