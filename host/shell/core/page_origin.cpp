#include "shell/core/page_origin.hpp"

namespace tovrel::shell {

bool is_embedded_page(std::string_view scheme, std::string_view host) {
  return scheme == kPageScheme && host == kPageHost;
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
