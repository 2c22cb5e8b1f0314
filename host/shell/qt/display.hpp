#pragma once
// Reaching a window system. Qt ends the process outright when it cannot; here
// that becomes an error the start reports like any other.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <vector>

#include "shell/qt/shell_error.hpp"
#include "support/result.hpp"

namespace tovrel::shell::qt {

// Before the application object exists: fails when no window system is named
// at all.
support::Result<support::Done, ShellError> window_system_named();

// Lives across the creation of the application object. Offscreen, put last in
// Qt's own list of platform plugins, always starts: landing on it means no
// window system was reached, and what the plugins said on the way is the
// reason. Until then their messages are held back; they are the failure's
// text, or, when a window system was reached, go out as usual.
class PlatformFallback {
 public:
  PlatformFallback();
  PlatformFallback(const PlatformFallback&) = delete;
  PlatformFallback& operator=(const PlatformFallback&) = delete;
  ~PlatformFallback();

  // Once the application object exists: whether a window system was reached,
  // and if not, why.
  support::Result<support::Done, ShellError> finish();

 private:
  struct Message {
    QtMsgType type;
    QString category;
    QString text;
  };

  static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text);
  void restore();

  static inline PlatformFallback* held_ = nullptr;
  bool active_ = false;
  bool had_env_ = false;
  QByteArray saved_env_;
  QString tried_;
  QtMessageHandler previous_ = nullptr;
  std::vector<Message> messages_;
};

}  // namespace tovrel::shell::qt
