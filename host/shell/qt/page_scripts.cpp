#include "shell/qt/page_scripts.hpp"

#include <QString>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <string>

#include "shell/core/bridge_script.hpp"
#include "shell/core/page_origin.hpp"
#include "shell/core/window_scripts.hpp"
#include "shell/qt/qstring.hpp"

namespace tovrel::shell::qt {

void install_scripts(QWebEnginePage* page, const MainWindowSpec& spec,
                     const std::optional<std::span<const std::string_view>>& scripts, std::string_view invoke_key) {
  QWebEngineScriptCollection& collection = page->scripts();
  int n = 0;
  // The window's own guards live in a world of their own, out of the page's reach.
  for (std::string_view text : window_scripts(spec)) {
    QWebEngineScript s;
    s.setName(QStringLiteral("window-%1").arg(n++));
    s.setSourceCode(qstr(text));
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::ApplicationWorld);
    s.setRunsOnSubFrames(true);
    collection.insert(s);
  }

  if (!scripts || scripts->empty()) return;
  const std::string origin = std::string(kPageScheme) + "://" + std::string(kPageHost);
  n = 0;
  for (std::string_view text : *scripts) {
    QWebEngineScript s;
    s.setName(QStringLiteral("init-%1").arg(n++));
    s.setSourceCode(QString::fromStdString(bind_bridge_script(text, invoke_key, origin)));
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    collection.insert(s);
  }
}

}  // namespace tovrel::shell::qt
