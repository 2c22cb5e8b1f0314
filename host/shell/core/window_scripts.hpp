#pragma once
// The shell's own initialisation scripts for a window, as its settings ask.
#include <string_view>
#include <vector>

#include "shell/core/manifest.hpp"

namespace tovrel::shell {

// Compiled-in texts, for every frame of the window's pages, in this order.
std::vector<std::string_view> window_scripts(const MainWindowSpec& spec);

}  // namespace tovrel::shell
