#pragma once
// Messages as the page's bridge writes them, under a fixed test key.
#include <string>

namespace testing_support {

inline constexpr const char* kBridgeKey = "0123456789abcdef0123456789abcdef";

// A message with the key and then `rest` (the members after it, without braces).
inline std::string bridge_message(const std::string& rest) {
  return std::string(R"({"key":")") + kBridgeKey + "\"," + rest + "}";
}

}  // namespace testing_support
