#pragma once
// The built-in families' view of the Qt window: the main window, a top-level
// widget labelled as the manifest's window, and its one web view under the same
// label. Every answer is read from Qt when asked, on the main thread.
#include <QPointer>
#include <string>

#include "shell/core/families.hpp"
#include "shell/core/manifest.hpp"

class QWidget;
class QWebEngineView;

namespace tovrel::shell {

class HostFacts final : public ShellHost {
 public:
  HostFacts(QWidget* window, QWebEngineView* view, const AppManifest& manifest);

  std::vector<std::string> window_labels() const override;
  std::vector<WebviewLabel> webviews() const override;

  std::string title(std::string_view window) const override;
  PhysicalSize inner_size(std::string_view window) const override;
  PhysicalSize outer_size(std::string_view window) const override;
  PhysicalPosition inner_position(std::string_view window) const override;
  PhysicalPosition outer_position(std::string_view window) const override;
  bool state(std::string_view window, WindowState which) const override;
  double scale_factor(std::string_view window) const override;
  Theme theme(std::string_view window) const override;

  std::optional<MonitorInfo> current_monitor(std::string_view window) const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::vector<MonitorInfo> available_monitors() const override;
  PhysicalPosition cursor_position() const override;

  void toggle_maximize(std::string_view window) override;

  PhysicalSize webview_size(std::string_view webview) const override;
  PhysicalPosition webview_position(std::string_view webview) const override;

 private:
  // The widgets may go before the facts do; a label then names nothing.
  QPointer<QWidget> window_;
  QPointer<QWebEngineView> view_;
  std::string label_;
};

}  // namespace tovrel::shell
