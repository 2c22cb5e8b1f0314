#include "manifest/window_icon.hpp"

namespace tovrel {
namespace {

// Decoded at build time from the 16-pixel image of the executable's icon, so the
// window icon and the file's icon cannot drift apart.
constexpr std::uint8_t kPixels[] = {
#include "window_icon_rgba.inc"
};
static_assert(sizeof kPixels == 16 * 16 * 4, "the window icon is 16 by 16 RGBA pixels");

}  // namespace

std::span<const std::uint8_t> window_icon_rgba() { return kPixels; }

}  // namespace tovrel
