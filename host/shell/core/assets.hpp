#pragma once
// The page's files as the program carries them, and how the shell reads them.
#include <memory>

namespace tovrel::shell {

struct AssetTable {};

struct AssetProvider {
  std::unique_ptr<AssetTable> table;
};

}  // namespace tovrel::shell
