#pragma once
#include <QWidget>
#include <functional>

#include "shell/core/manifest.hpp"

class QWebEngineView;
class QWebEnginePage;
class QWebEngineProfile;

namespace tovrel::shell::qt {

// The top-level window of one MainWindowSpec, holding its web view.
class MainWindow : public QWidget {
  Q_OBJECT
 public:
  MainWindow(const MainWindowSpec& spec, const std::optional<WindowIcon>& icon, QWebEngineProfile* profile);
  ~MainWindow() override;

  const std::string& label() const { return label_; }
  QWebEngineView* view() const { return view_; }
  QWebEnginePage* page() const;

  // Places the window as its settings say (centred on the primary screen, or at
  // x/y) and shows it.
  void place_and_show(const MainWindowSpec& spec);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool zoom_hotkeys_ = false;
  std::string label_;
  QWebEngineView* view_ = nullptr;
};

}  // namespace tovrel::shell::qt
