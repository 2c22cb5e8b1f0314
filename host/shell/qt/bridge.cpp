/*
 * Registers one BridgeObject as tovrelBridge on a web channel in the page's main world, where the
 * page's own scripts can reach it.
 */
#include "shell/qt/bridge.hpp"

#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace tovrel::shell::qt {

void attach_bridge(QWebEnginePage* page, BridgeObject::Handler handler) {
  auto* bridge = new BridgeObject(std::move(handler), page);
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("tovrelBridge"), bridge);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
}

}  // namespace tovrel::shell::qt
