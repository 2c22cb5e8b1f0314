/*
 * Supplies the window icon as 16x16 RGBA pixels built at compile time, every pixel red, green and
 * blue 16 with alpha 255.
 */
#include <array>

#include "manifest/window_icon.hpp"

namespace tovrel {
namespace {
constexpr std::array<std::uint8_t, 1024> make() {
  std::array<std::uint8_t, 1024> a{};
  for (std::size_t i = 0; i < a.size(); i += 4) {
    a[i] = a[i + 1] = a[i + 2] = 16;
    a[i + 3] = 255;
  }
  return a;
}
constexpr auto kPixels = make();
}  // namespace

std::span<const std::uint8_t> window_icon_rgba() { return kPixels; }

}  // namespace tovrel
