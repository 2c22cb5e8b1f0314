#pragma once
#include <QObject>
#include <QString>
#include <functional>

namespace tovrel::shell::qt {

// The one object the page's bridge script talks to over the web channel. Each
// posted text is one call; each answer goes back as one JSON text that the
// script parses, so nothing the host answers is ever run as script.
class BridgeObject : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const std::string& message)>;
  BridgeObject(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

  Q_INVOKABLE void post(const QString& message) { handler_(message.toStdString()); }

 signals:
  void answer(const QString& message);

 private:
  Handler handler_;
};

}  // namespace tovrel::shell::qt
