#pragma once
// The scripts every document of the window gets before its own run: the
// manifest's initialisation scripts, bound to this run.
#include <optional>
#include <span>
#include <string_view>

class QWebEnginePage;

namespace tovrel::shell::qt {

void install_scripts(QWebEnginePage* page, const std::optional<std::span<const std::string_view>>& scripts,
                     std::string_view invoke_key);

}  // namespace tovrel::shell::qt
