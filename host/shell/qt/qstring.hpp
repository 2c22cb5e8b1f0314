#pragma once
#include <QString>
#include <string_view>

namespace tovrel::shell::qt {

// The program's text is UTF-8 throughout.
inline QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace tovrel::shell::qt
