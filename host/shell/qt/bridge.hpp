#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QWebEnginePage;

namespace tovrel::shell::qt {

// The one object the page's bridge script talks to over the web channel. Each
// posted text is one call, and the method's result is its answer: one JSON text
// that the script parses, so nothing the host answers is ever run as script.
// Answering in the channel's own reply to the post, rather than in a signal of
// its own, saves every call a second message to the page and the host the
// signal's delivery; the host answers every call before the post returns.
class BridgeObject : public QObject {
  Q_OBJECT
 public:
  // The answer to one posted text; an empty text where there is nothing to answer.
  using Handler = std::function<std::string(const std::string& message)>;
  BridgeObject(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

  Q_INVOKABLE QString post(const QString& message) { return QString::fromStdString(handler_(message.toStdString())); }

 private:
  Handler handler_;
};

// Offers the page's own scripts the bridge object over a web channel; the
// object and the channel belong to the page.
void attach_bridge(QWebEnginePage* page, BridgeObject::Handler handler);

}  // namespace tovrel::shell::qt
