#include "shell/qt/page_scheme.hpp"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/core/page_origin.hpp"
#include "shell/qt/qstring.hpp"

namespace tovrel::shell::qt {

QByteArray page_scheme_name() { return QByteArray(kPageScheme.data(), static_cast<qsizetype>(kPageScheme.size())); }

QUrl page_url(std::string_view path) {
  QUrl url;
  url.setScheme(qstr(kPageScheme));
  url.setHost(qstr(kPageHost));
  url.setPath(QStringLiteral("/") + qstr(path));
  return url;
}

bool is_embedded_page(const QUrl& url) {
  // The whole address, user part and port with it; QUrl writes it in the
  // normal form the check expects (an invalid address as nothing).
  const QByteArray text = url.toEncoded();
  return shell::is_embedded_page(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

void register_page_scheme() {
  QWebEngineUrlScheme scheme(page_scheme_name());
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure: the page may capture the microphone and the screen. Local: other
  // sites cannot load or link to it.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

PageSchemeHandler::PageSchemeHandler(const AssetProvider& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!is_embedded_page(url)) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
  auto served = assets_.serve(std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Decompressed anew for every request; nothing is cached.
  auto* body = new QBuffer(job);
  body->setData(reinterpret_cast<const char*>(served->bytes.data()), static_cast<qsizetype>(served->bytes.size()));
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArray(served->media_type.data(), static_cast<qsizetype>(served->media_type.size())), body);
}

}  // namespace tovrel::shell::qt
