#include "shell/qt/profile.hpp"

#include <QString>
#include <QWebEngineProfile>
#include <cstdlib>

#include "shell/core/page_origin.hpp"
#include "shell/qt/page_scheme.hpp"
#include "shell/qt/qstring.hpp"

namespace tovrel::shell::qt {

QWebEngineProfile* open_profile(const MainWindowSpec& spec, const AppManifest& manifest, QObject* parent) {
  const auto folder = spec.data_directory ? spec.data_directory
                                          : profile_folder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                                                           manifest.config.identifier);
  QWebEngineProfile* profile = nullptr;
  if (spec.incognito) {
    // A profile without a name keeps nothing on disk.
    profile = new QWebEngineProfile(parent);
  } else {
    // A named profile keeps its storage on disk; without a folder of our own the
    // engine picks its default place for it.
    profile = new QWebEngineProfile(qstr(manifest.config.identifier), parent);
    if (folder) {
      profile->setPersistentStoragePath(QString::fromStdString(folder->string()));
      profile->setCachePath(QString::fromStdString((*folder / "Cache").string()));
    }
  }
  if (spec.user_agent) profile->setHttpUserAgent(qstr(*spec.user_agent));
  profile->installUrlSchemeHandler(page_scheme_name(), new PageSchemeHandler(manifest.assets, profile));
  return profile;
}

}  // namespace tovrel::shell::qt
