#include "shell/qt/display.hpp"

#include <QGuiApplication>
#include <algorithm>
#include <string>
#include <utility>

#include "shell/core/platforms.hpp"

namespace tovrel::shell::qt {

support::Result<support::Done, ShellError> window_system_named() {
#ifndef _WIN32
  // Only X was asked for (or nothing, and X is what Qt takes then).
  const auto names = platform_names(qgetenv("QT_QPA_PLATFORM").toStdString());
  const bool x_only = std::all_of(names.begin(), names.end(), [](const std::string& n) { return n == "xcb"; });
  if (x_only && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    return support::err(ShellError{"NoDisplay", "no window system to connect to: DISPLAY is not set"});
  }
#endif
  return support::Done{};
}

// Windows always has its window system; there is nothing to fall back from.
PlatformFallback::PlatformFallback() {
#ifndef _WIN32
  had_env_ = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
  saved_env_ = qgetenv("QT_QPA_PLATFORM");
  QByteArray list = saved_env_;
  if (list.isEmpty()) {
    // Qt's own order when nothing is chosen.
    list = (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
               ? QByteArrayLiteral("wayland;xcb")
               : QByteArrayLiteral("xcb");
  }
  tried_ = QString::fromLocal8Bit(list);
  // Someone who asked for offscreen themselves gets it, with whatever options.
  if (names_platform(list.toStdString(), "offscreen")) return;
  active_ = true;
  qputenv("QT_QPA_PLATFORM", list + ";offscreen");
  held_ = this;
  previous_ = qInstallMessageHandler(&PlatformFallback::hold);
#endif
}

PlatformFallback::~PlatformFallback() { restore(); }

support::Result<support::Done, ShellError> PlatformFallback::finish() {
  if (!active_) return support::Done{};
  restore();
  const bool reached = QGuiApplication::platformName() != QLatin1String("offscreen");
  std::string reason = "no window system could be reached (Qt tried " + tried_.toStdString() + ")";
  const char* separator = ": ";
  for (const auto& m : messages_) {
    // On failure the platform plugins' lines are the reason, except the
    // loader's own, which only repeat that a plugin did not start.
    if (!reached && m.category.startsWith(QLatin1String("qt.qpa."))) {
      if (m.text.startsWith(QLatin1String("Could not load the Qt platform plugin"))) continue;
      reason += separator + m.text.trimmed().toStdString();
      separator = "; ";
      continue;
    }
    const QByteArray category = m.category.toUtf8();
    QMessageLogContext context(nullptr, 0, nullptr, category.constData());
    qt_message_output(m.type, context, m.text);
  }
  if (reached) return support::Done{};
  return support::err(ShellError{"NoDisplay", std::move(reason)});
}

void PlatformFallback::hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (held_) held_->messages_.push_back({type, QString::fromUtf8(context.category), text});
}

void PlatformFallback::restore() {
  if (!active_ || held_ != this) return;
  held_ = nullptr;
  qInstallMessageHandler(previous_);
  if (had_env_) {
    qputenv("QT_QPA_PLATFORM", saved_env_);
  } else {
    qunsetenv("QT_QPA_PLATFORM");
  }
}

}  // namespace tovrel::shell::qt
