// For builds without a Brotli decoder: every stream counts as undecodable, so
// every page file is missing.
#include "shell/core/brotli_decode.hpp"

namespace tovrel::shell {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t>) { return std::nullopt; }

}  // namespace tovrel::shell
