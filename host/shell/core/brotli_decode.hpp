#pragma once
// The one place that knows the Brotli decoder library, so a build for another
// platform can put a different decoder behind the same function.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tovrel::shell {

// Decodes exactly one complete Brotli stream. Nothing when the stream is
// corrupt, ends early, or is followed by further bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

}  // namespace tovrel::shell
