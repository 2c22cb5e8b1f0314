#pragma once
#include "shell/core/assets.hpp"

namespace tovrel {

// The page's files as compiled into the program (generated at build time).
shell::AssetTable asset_table();

}  // namespace tovrel
