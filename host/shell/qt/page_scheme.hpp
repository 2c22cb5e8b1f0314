#pragma once
#include <QWebEngineUrlSchemeHandler>

#include "shell/core/assets.hpp"

namespace tovrel::shell::qt {

// Must run before the application object exists.
void register_page_scheme();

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
