#pragma once
#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <string_view>

#include "shell/core/assets.hpp"

namespace tovrel::shell::qt {

// Must run before the application object exists.
void register_page_scheme();

// The scheme's name as the engine takes it.
QByteArray page_scheme_name();

// The address of a path on the embedded page.
QUrl page_url(std::string_view path);

// True only for an address of the embedded page itself.
bool is_embedded_page(const QUrl& url);

// Serves the embedded page from the asset table, on the main thread. Only the
// page's own host is answered; any other host of the scheme is refused.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  PageSchemeHandler(const AssetProvider& assets, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetProvider& assets_;
};

}  // namespace tovrel::shell::qt
