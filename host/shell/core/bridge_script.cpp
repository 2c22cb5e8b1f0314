#include "shell/core/bridge_script.hpp"

#include <array>
#include <cstddef>

namespace tovrel::shell::embedded {
extern const unsigned char bridge_js[];
extern const std::size_t bridge_js_size;
}  // namespace tovrel::shell::embedded

namespace tovrel::shell {

std::span<const std::string_view> global_bridge_scripts() {
  static const std::array<std::string_view, 1> scripts{
      std::string_view(reinterpret_cast<const char*>(embedded::bridge_js), embedded::bridge_js_size)};
  return scripts;
}

}  // namespace tovrel::shell
