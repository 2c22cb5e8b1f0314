#pragma once
// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace tovrel::support {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when there is none
  std::string build;  // dot-separated identifiers, empty when there is none

  std::string to_string() const;
  friend bool operator==(const Version&, const Version&) = default;
};

// Refuses everything SemVer 2.0.0 does not allow: leading zeros in numbers and in
// numeric pre-release identifiers, empty identifiers, characters outside
// [0-9A-Za-z-], numbers that do not fit 64 bits, missing parts, blanks.
Result<Version> parse_version(std::string_view text);

}  // namespace tovrel::support
