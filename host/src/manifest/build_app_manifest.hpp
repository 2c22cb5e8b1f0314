#pragma once
#include <source_location>

#include "shell/core/assets.hpp"
#include "shell/core/manifest.hpp"

namespace tovrel {

// Assembles the program's settled configuration from compiled-in constants. Runs
// once, on the start-up thread. A compiled-in text that does not parse ends it
// with a failure report attributed to `site`, the call in the program's entry.
shell::AppManifest build_app_manifest(
    shell::AssetTable assets, const std::source_location& site = std::source_location::current());

}  // namespace tovrel
