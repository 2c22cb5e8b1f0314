/*
 * Returns an empty asset table, so no page files are compiled in.
 */
#include "assets/asset_table.hpp"

namespace tovrel {
shell::AssetTable asset_table() { return {}; }
}  // namespace tovrel
