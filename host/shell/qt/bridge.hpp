#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QWebEnginePage;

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

// Offers the page's own scripts the bridge object over a web channel; the
// object and the channel belong to the page.
BridgeObject* attach_bridge(QWebEnginePage* page, BridgeObject::Handler handler);

}  // namespace tovrel::shell::qt
