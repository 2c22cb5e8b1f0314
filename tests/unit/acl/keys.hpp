#pragma once
// The keys of a map of the permission tables, in the map's own order.
#include <string>
#include <vector>

namespace testing_support {

std::vector<std::string> keys_of(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  return keys;
}

}  // namespace testing_support
