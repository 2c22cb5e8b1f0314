#pragma once
// The one way the build-time tools write bytes into generated C++: decimal
// values, each followed by a comma, sixteen to a line, every line starting on
// a new line with four blanks. The text goes inside the braces of an array's
// initialiser.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovrel::tools {

inline std::string byte_array(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += i % 16 == 0 ? "\n    " : " ";
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
    out += ',';
  }
  return out;
}

}  // namespace tovrel::tools
