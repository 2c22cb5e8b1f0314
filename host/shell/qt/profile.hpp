#pragma once
// The engine's profile for one window: where its storage lives, and the
// embedded page's scheme served from the manifest's assets.
#include "shell/core/manifest.hpp"

class QObject;
class QWebEngineProfile;

namespace tovrel::shell::qt {

// The profile belongs to parent. It must outlive every page made on it: the
// engine writes page storage back when the profile goes.
QWebEngineProfile* open_profile(const MainWindowSpec& spec, const AppManifest& manifest, QObject* parent);

}  // namespace tovrel::shell::qt
