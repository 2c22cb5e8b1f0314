#include "shell/core/page_origin.hpp"

#include <initializer_list>

namespace tovrel::shell {

bool is_embedded_page(std::string_view url) {
  // The origin is matched as text up to where the path, query or fragment
  // begins, so that whatever else an authority can hold (a user, a port, more
  // of a name) leaves the address outside it.
  for (const std::string_view part : {kPageScheme, std::string_view("://"), kPageHost}) {
    if (!url.starts_with(part)) return false;
    url.remove_prefix(part.size());
  }
  return url.empty() || url.front() == '/' || url.front() == '?' || url.front() == '#';
}

std::optional<std::filesystem::path> profile_folder(const char* xdg_data_home, const char* home,
                                                    std::string_view identifier) {
  if (identifier.empty()) return std::nullopt;
  if (xdg_data_home && *xdg_data_home) {
    std::filesystem::path p(xdg_data_home);
    if (p.is_absolute()) return p / std::filesystem::path(identifier);
  }
  if (home && *home) {
    std::filesystem::path p(home);
    if (p.is_absolute()) return p / ".local" / "share" / std::filesystem::path(identifier);
  }
  return std::nullopt;
}

}  // namespace tovrel::shell
