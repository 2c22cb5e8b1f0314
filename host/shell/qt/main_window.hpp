#pragma once
#include <QMargins>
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
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Puts the window, with its frame as far as it is known, in the middle of the
  // primary screen's available area.
  void centre();
  QMargins frame_margins() const;

  bool zoom_hotkeys_ = false;
  bool centre_pending_ = false;
  std::string label_;
  QWebEngineView* view_ = nullptr;
};

}  // namespace tovrel::shell::qt
