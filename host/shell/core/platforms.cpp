/*
 * Reads a semicolon-separated list of platform entries, each of which may be followed by
 * colon-separated options. It keeps only each entry's name, in lower case, and names_platform
 * checks a given name against that list.
 */
#include "shell/core/platforms.hpp"

#include <algorithm>

namespace tovrel::shell {
namespace {

// The parts of `text` between `sep`, empty ones left out.
std::vector<std::string_view> parts(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t at = text.find(sep);
    const std::string_view part = text.substr(0, at);
    if (!part.empty()) out.push_back(part);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

}  // namespace

std::vector<std::string> platform_names(std::string_view value) {
  std::vector<std::string> names;
  for (std::string_view entry : parts(value, ';')) {
    // Example: "Wayland:opt;;xcb" gives [wayland, xcb], because empty entries and empty fields are
    // skipped.
    const auto fields = parts(entry, ':');
    if (fields.empty()) continue;
    std::string name(fields.front());
    // Qt folds the name's case; the plugins' names are ASCII.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    names.push_back(std::move(name));
  }
  return names;
}

bool names_platform(std::string_view value, std::string_view name) {
  const auto names = platform_names(value);
  // The match is exact, so the name sought must already be in lower case.
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace tovrel::shell
