/*
 * Answers the ShellHost queries for one Qt window and its web view, reading every value from Qt at
 * the moment it is asked. Qt's logical sizes and positions are multiplied by a device pixel ratio
 * and rounded to physical pixels by the helpers at the top. Every window or web view argument is
 * ignored, because the single label taken from the manifest names both the window and its view.
 * Once a widget is gone, its QPointer reads null and the queries return empty values, false, 1.0,
 * Light or nullopt instead of touching it.
 */
#include "shell/qt/host_facts.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWebEngineView>
#include <QWidget>
#include <cmath>

namespace tovrel::shell {
namespace {

// Qt measures in device-independent pixels; the page expects physical ones.
std::int64_t physical(int logical, double ratio) {
  // llround rounds halves away from zero, so 101 logical pixels at ratio 1.5 (151.5) become 152.
  return static_cast<std::int64_t>(std::llround(static_cast<double>(logical) * ratio));
}

PhysicalSize size_of(const QSize& s, double ratio) {
  return PhysicalSize{physical(s.width(), ratio), physical(s.height(), ratio)};
}

PhysicalPosition position_of(const QPoint& p, double ratio) {
  return PhysicalPosition{physical(p.x(), ratio), physical(p.y(), ratio)};
}

// Each screen is converted with its own ratio, so a 1920x1080 geometry at ratio 2 is reported as
// 3840x2160. An empty screen name leaves the name unset.
MonitorInfo monitor_of(const QScreen& screen) {
  const double ratio = screen.devicePixelRatio();
  MonitorInfo m;
  const QString name = screen.name();
  if (!name.isEmpty()) m.name = name.toStdString();
  m.size = size_of(screen.geometry().size(), ratio);
  m.position = position_of(screen.geometry().topLeft(), ratio);
  m.scale_factor = ratio;
  return m;
}

// Without CustomizeWindowHint the window system's usual buttons are there.
bool has_button(const QWidget& w, Qt::WindowType hint) {
  const Qt::WindowFlags flags = w.windowFlags();
  // Once CustomizeWindowHint is set, only the buttons whose hints are flagged exist; for example,
  // Customize set without the minimize hint gives false.
  return !flags.testFlag(Qt::CustomizeWindowHint) || flags.testFlag(hint);
}

}  // namespace

HostFacts::HostFacts(QWidget* window, QWebEngineView* view, const AppManifest& manifest)
    : window_(window), view_(view) {
  const auto& windows = manifest.config.app_settings.windows;
  // With no windows in the manifest the label falls back to "main"; otherwise it is the first
  // window's label.
  label_ = windows.empty() ? std::string("main") : windows.front().label;
}

std::vector<std::string> HostFacts::window_labels() const {
  if (!window_) return {};
  return {label_};
}

std::vector<WebviewLabel> HostFacts::webviews() const {
  if (!window_ || !view_) return {};
  // The one view is reported under the window's own label.
  return {WebviewLabel{label_, label_}};
}

std::string HostFacts::title(std::string_view) const {
  return window_ ? window_->windowTitle().toStdString() : std::string();
}

PhysicalSize HostFacts::inner_size(std::string_view) const {
  if (!window_) return {};
  return size_of(window_->size(), window_->devicePixelRatioF());
}

PhysicalSize HostFacts::outer_size(std::string_view) const {
  if (!window_) return {};
  // The outer size includes the window manager's frame through frameGeometry, while the inner size
  // is only the client area.
  return size_of(window_->frameGeometry().size(), window_->devicePixelRatioF());
}

PhysicalPosition HostFacts::inner_position(std::string_view) const {
  if (!window_) return {};
  // The client area's origin is mapped to global coordinates, so the frame is left out.
  return position_of(window_->mapToGlobal(QPoint(0, 0)), window_->devicePixelRatioF());
}

PhysicalPosition HostFacts::outer_position(std::string_view) const {
  if (!window_) return {};
  return position_of(window_->frameGeometry().topLeft(), window_->devicePixelRatioF());
}

bool HostFacts::state(std::string_view, WindowState which) const {
  if (!window_) return false;
  const QWidget& w = *window_;
  switch (which) {
    case WindowState::Fullscreen:
      return w.isFullScreen();
    case WindowState::Minimized:
      return w.isMinimized();
    case WindowState::Maximized:
      return w.isMaximized();
    case WindowState::Focused:
      return w.isActiveWindow();
    case WindowState::Decorated:
      return !w.windowFlags().testFlag(Qt::FramelessWindowHint);
    case WindowState::Resizable:
      // A fixed-size widget has equal minimum and maximum sizes, and that is what counts as not
      // resizable here.
      return w.minimumSize() != w.maximumSize();
    case WindowState::Maximizable:
      // A window that cannot be resized does not count as maximizable, even when it shows the
      // button.
      return w.minimumSize() != w.maximumSize() && has_button(w, Qt::WindowMaximizeButtonHint);
    case WindowState::Minimizable:
      return has_button(w, Qt::WindowMinimizeButtonHint);
    case WindowState::Closable:
      return has_button(w, Qt::WindowCloseButtonHint);
    case WindowState::Visible:
      return w.isVisible();
    case WindowState::Enabled:
      return w.isEnabled();
    case WindowState::AlwaysOnTop:
      return w.windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

double HostFacts::scale_factor(std::string_view) const {
  return window_ ? window_->devicePixelRatioF() : 1.0;
}

Theme HostFacts::theme(std::string_view) const {
  // Qt 6.4 has no colour-scheme query; the palette's window colour tells.
  if (!window_) return Theme::Light;
  // A window colour with lightness below 128 reads as Dark; for example, lightness 30 gives Dark
  // and 200 gives Light.
  return window_->palette().color(QPalette::Window).lightness() < 128 ? Theme::Dark : Theme::Light;
}

std::optional<MonitorInfo> HostFacts::current_monitor(std::string_view) const {
  if (!window_) return std::nullopt;
  const QScreen* screen = window_->screen();
  if (!screen) return std::nullopt;
  return monitor_of(*screen);
}

std::optional<MonitorInfo> HostFacts::primary_monitor() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return monitor_of(*screen);
}

std::vector<MonitorInfo> HostFacts::available_monitors() const {
  std::vector<MonitorInfo> out;
  for (const QScreen* screen : QGuiApplication::screens()) {
    // Null entries are skipped, so the list may hold fewer screens than Qt returns.
    if (screen) out.push_back(monitor_of(*screen));
  }
  return out;
}

PhysicalPosition HostFacts::cursor_position() const {
  const QPoint at = QCursor::pos();
  const QScreen* screen = QGuiApplication::screenAt(at);
  // The cursor is scaled by the ratio of the screen under it, or by 1.0 when no screen contains
  // the point.
  return position_of(at, screen ? screen->devicePixelRatio() : 1.0);
}

void HostFacts::toggle_maximize(std::string_view) {
  if (!window_) return;
  if (window_->isMaximized()) {
    window_->showNormal();
  } else {
    window_->showMaximized();
  }
}

PhysicalSize HostFacts::webview_size(std::string_view) const {
  if (!view_) return {};
  return size_of(view_->size(), view_->devicePixelRatioF());
}

PhysicalPosition HostFacts::webview_position(std::string_view) const {
  if (!view_ || !window_) return {};
  // Inside the window that holds it. Through global coordinates, which work
  // whether or not the view sits inside that widget (mapTo would not).
  const QPoint offset = view_->mapToGlobal(QPoint(0, 0)) - window_->mapToGlobal(QPoint(0, 0));
  // The offset between the two global origins is scaled by the view's own ratio.
  return position_of(offset, view_->devicePixelRatioF());
}

}  // namespace tovrel::shell
