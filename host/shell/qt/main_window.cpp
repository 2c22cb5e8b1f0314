#include "shell/qt/main_window.hpp"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace tovrel::shell::qt {

MainWindow::MainWindow(const MainWindowSpec& spec, const std::optional<WindowIcon>& icon,
                       QWebEngineProfile* profile)
    : zoom_hotkeys_(spec.zoom_hotkeys_enabled), label_(spec.label) {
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
  if (!spec.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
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
  auto* page = new QWebEnginePage(profile, view_);
  view_->setPage(page);
  // Sound plays without a gesture, and the page may ask to capture the screen;
  // what it gets is decided request by request.
  QWebEngineSettings* settings = page->settings();
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, !spec.javascript_disabled);
  settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  if (spec.background_color) {
    const Color& c = *spec.background_color;
    page->setBackgroundColor(QColor(c.r, c.g, c.b, c.a));
  }
  layout->addWidget(view_);
  // Off: what is dragged onto the window does not reach the page.
  if (!spec.drag_drop_enabled) view_->setAcceptDrops(false);
  // The view hands input to child widgets it makes and replaces as it likes, so
  // the window watches the application's wheel events for its own.
  if (!zoom_hotkeys_) qApp->installEventFilter(this);
}

void MainWindow::centre() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QMargins frame = frame_margins();
  const int w = width() + frame.left() + frame.right();
  const int h = height() + frame.top() + frame.bottom();
  // A top-level window's position is its frame's corner.
  move(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2);
}

QMargins MainWindow::frame_margins() const {
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                  outer.bottom() - inner.bottom());
}

bool MainWindow::event(QEvent* event) {
  // The manager's frame arrives with a move of the client area.
  if (centre_pending_ && (event->type() == QEvent::Move || event->type() == QEvent::Show) && isVisible() &&
      !frame_margins().isNull()) {
    centre_pending_ = false;
    // A maximised or full-screen window keeps the place its state gives it.
    if (windowState() == Qt::WindowNoState) centre();
  }
  return QWidget::event(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The engine zooms the page on a ctrl+wheel, which is a zoom hotkey: it does
  // not reach the engine. Pinches are no hotkeys and stay the engine's: a
  // touchscreen's comes as touches, a touchpad's as a native gesture (on X11
  // from XInput 2.4), which the engine itself hands the page as ctrl+wheel
  // events, so they never pass through here.
  if (event->type() != QEvent::Wheel) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || (widget != this && !isAncestorOf(widget))) return false;
  return static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier);
}

MainWindow::~MainWindow() = default;

QWebEnginePage* MainWindow::page() const { return view_->page(); }

void MainWindow::place_and_show(const MainWindowSpec& spec) {
  if (spec.x && spec.y) {
    move(static_cast<int>(*spec.x), static_cast<int>(*spec.y));
  } else if (spec.center) {
    // The frame is the window manager's and its size is known only once the
    // window is mapped: centred as it is now, and again with the frame when the
    // manager reports it.
    centre_pending_ = true;
    centre();
  }
  if (spec.maximized) {
    showMaximized();
  } else if (spec.fullscreen) {
    showFullScreen();
  } else if (spec.visible) {
    show();
  }
  if (spec.focus && spec.focusable && spec.visible) {
    raise();
    activateWindow();
  }
}

}  // namespace tovrel::shell::qt
