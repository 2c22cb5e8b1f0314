#pragma once
// QT_QPA_PLATFORM as Qt reads it, without Qt: the start decides from it whether
// a window system is needed and whether the user chose offscreen.
#include <string>
#include <string_view>
#include <vector>

namespace tovrel::shell {

// The platform plugins the value names, in its order: entries apart at ';',
// each entry's name before its first ':' (what follows are the plugin's own
// options), in lower case. Empty entries and empty parts are skipped; blanks
// are not, so " xcb" names no plugin Qt has.
std::vector<std::string> platform_names(std::string_view value);

// Whether one of those names is `name` (given in lower case).
bool names_platform(std::string_view value, std::string_view name);

}  // namespace tovrel::shell
