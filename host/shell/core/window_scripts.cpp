/*
 * Chooses the compiled-in scripts for a window: the zoom guard only when the spec turns zoom
 * hotkeys off, otherwise none.
 */
#include "shell/core/window_scripts.hpp"

#include <cstddef>

namespace tovrel::shell::embedded {
extern const unsigned char zoom_guard_js[];
extern const std::size_t zoom_guard_js_size;
}  // namespace tovrel::shell::embedded

namespace tovrel::shell {

std::vector<std::string_view> window_scripts(const MainWindowSpec& spec) {
  std::vector<std::string_view> out;
  if (!spec.zoom_hotkeys_enabled) {
    out.emplace_back(reinterpret_cast<const char*>(embedded::zoom_guard_js), embedded::zoom_guard_js_size);
  }
  return out;
}

}  // namespace tovrel::shell
