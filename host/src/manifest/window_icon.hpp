#pragma once
#include <cstdint>
#include <span>

namespace tovrel {

// The window icon's 16x16 RGBA pixels, compiled in.
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace tovrel
