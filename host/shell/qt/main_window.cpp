#include "shell/qt/main_window.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace tovrel::shell::qt {

MainWindow::MainWindow(const MainWindowSpec& spec, const std::optional<WindowIcon>& icon,
                       QWebEngineProfile* profile)
    : label_(spec.label) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QString::fromStdString(spec.label));
  setWindowTitle(QString::fromStdString(spec.title));
  if (icon && icon->rgba.size() == std::size_t(icon->width) * icon->height * 4) {
    // The pixels stay where they are compiled in; the image only refers to them
    // until the pixmap takes its own copy for the window system.
    QImage image(icon->rgba.data(), static_cast<int>(icon->width), static_cast<int>(icon->height),
                 static_cast<qsizetype>(icon->width) * 4, QImage::Format_RGBA8888);
    setWindowIcon(QIcon(QPixmap::fromImage(image)));
  }

  Qt::WindowFlags flags = Qt::Window;
  if (!spec.decorations) flags |= Qt::FramelessWindowHint;
  flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
  if (spec.minimizable) flags |= Qt::WindowMinimizeButtonHint;
  if (spec.maximizable && spec.resizable) flags |= Qt::WindowMaximizeButtonHint;
  if (spec.closable) flags |= Qt::WindowCloseButtonHint;
  if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (spec.always_on_bottom) flags |= Qt::WindowStaysOnBottomHint;
  setWindowFlags(flags);

  resize(static_cast<int>(spec.width), static_cast<int>(spec.height));
  if (spec.min_width || spec.min_height) {
    setMinimumSize(static_cast<int>(spec.min_width.value_or(0)), static_cast<int>(spec.min_height.value_or(0)));
  }
  if (spec.max_width || spec.max_height) {
    setMaximumSize(static_cast<int>(spec.max_width.value_or(QWIDGETSIZE_MAX)),
                   static_cast<int>(spec.max_height.value_or(QWIDGETSIZE_MAX)));
  }
  if (!spec.resizable) setFixedSize(size());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  view_ = new QWebEngineView(this);
  view_->setObjectName(QString::fromStdString(spec.label));
  // The page belongs to the view, and so goes before the profile does.
  view_->setPage(new QWebEnginePage(profile, view_));
  layout->addWidget(view_);
}

MainWindow::~MainWindow() = default;

QWebEnginePage* MainWindow::page() const { return view_->page(); }

void MainWindow::place_and_show(const MainWindowSpec& spec) {
  if (spec.x && spec.y) {
    move(static_cast<int>(*spec.x), static_cast<int>(*spec.y));
  } else if (spec.center) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
  }
  if (spec.maximized) {
    showMaximized();
  } else if (spec.fullscreen) {
    showFullScreen();
  } else if (spec.visible) {
    show();
  }
  if (spec.focus && spec.visible) {
    raise();
    activateWindow();
  }
}

}  // namespace tovrel::shell::qt
