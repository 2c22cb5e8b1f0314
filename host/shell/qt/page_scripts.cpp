/*
 * Adds the manifest's initialisation scripts to a page, each bound by bind_bridge_script to the
 * run's invoke key and to the embedded page's origin. Every script runs in the main world of the
 * top frame only, as each document is created.
 */
#include "shell/qt/page_scripts.hpp"

#include <QString>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <string>

#include "shell/core/bridge_script.hpp"
#include "shell/core/page_origin.hpp"

namespace tovrel::shell::qt {

void install_scripts(QWebEnginePage* page, const std::optional<std::span<const std::string_view>>& scripts,
                     std::string_view invoke_key) {
  // An absent or empty list leaves the page's scripts untouched.
  if (!scripts || scripts->empty()) return;
  QWebEngineScriptCollection& collection = page->scripts();
  const std::string origin = std::string(kPageScheme) + "://" + std::string(kPageHost);
  int n = 0;
  for (std::string_view text : *scripts) {
    QWebEngineScript s;
    // Scripts are named init-0, init-1 and so on, in the list's order.
    s.setName(QStringLiteral("init-%1").arg(n++));
    s.setSourceCode(QString::fromStdString(bind_bridge_script(text, invoke_key, origin)));
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    collection.insert(s);
  }
}

}  // namespace tovrel::shell::qt
