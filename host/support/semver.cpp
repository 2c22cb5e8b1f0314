/*
 * Parses a SemVer text by splitting off the build part at the first "+", then the pre-release part
 * at the first "-" of what remains, so "1.2.3-rc.1+b-5" gives build "b-5", pre "rc.1" and core
 * "1.2.3". The core needs exactly two dots; parse_number reads each number and check_identifiers
 * checks both tail parts. to_string writes a Version back in the same form.
 */
#include "support/semver.hpp"

#include <limits>

namespace tovrel::support {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Reads decimal digits, stopping at the first non-digit; the leading-zero test comes after the
// loop, so "0x" reports the character and "01" the zero.
Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return err("empty string, expected a " + std::string(what) + " version number");
  std::uint64_t n = 0;
  for (char c : part) {
    if (!is_digit(c)) {
      return err("unexpected character '" + std::string(1, c) + "' in " + std::string(what) +
                 " version number");
    }
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Refuses before n * 10 + d can pass the 64-bit maximum: with n = 1844674407370955161 a digit
    // 5 reaches exactly 18446744073709551615, while a digit 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      return err("value of " + std::string(what) + " version number exceeds the largest 64-bit number");
    }
    n = n * 10 + d;
  }
  if (part.size() > 1 && part[0] == '0') {
    return err("invalid leading zero in " + std::string(what) + " version number");
  }
  return n;
}

// Dot-separated identifiers of a pre-release or build part.
Result<bool> check_identifiers(std::string_view part, std::string_view what, bool numeric_rule) {
  // Splits at each dot, so "rc..1" or "rc." yields an empty segment; the bool value carries
  // nothing, only an error matters.
  if (part.empty()) return err("empty identifier segment in " + std::string(what));
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = part.find('.', start);
    const std::string_view id =
        part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return err("empty identifier segment in " + std::string(what));
    bool all_digits = true;
    for (char c : id) {
      if (!is_ident_char(c)) {
        return err("unexpected character '" + std::string(1, c) + "' in " + std::string(what));
      }
      all_digits = all_digits && is_digit(c);
    }
    // Only pre-release identifiers refuse a leading zero, and only when all digits: "01" fails in
    // a pre-release but passes as build metadata, while "0a" passes in both.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') {
      return err("invalid leading zero in " + std::string(what) + " identifier");
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return err(std::string("empty string, expected a semver version"));
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Searches only what is left after the build split, so a "-" inside build metadata stays there.
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  const auto d1 = core.find('.');
  if (d1 == std::string_view::npos) return err(std::string("unexpected end of input while parsing minor version number"));
  const auto d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return err(std::string("unexpected end of input while parsing patch version number"));
  if (core.find('.', d2 + 1) != std::string_view::npos) {
    return err(std::string("unexpected character '.' after patch version number"));
  }
  Version v;
  auto major = parse_number(core.substr(0, d1), "major");
  if (!major) return err(major.error());
  auto minor = parse_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return err(minor.error());
  auto patch = parse_number(core.substr(d2 + 1), "patch");
  if (!patch) return err(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // has_pre separates "1.2.3-", an empty pre-release that is refused, from having no pre-release
  // at all.
  if (has_pre) {
    auto ok = check_identifiers(pre, "pre-release version", true);
    if (!ok) return err(ok.error());
    v.pre = std::string(pre);
  }
  if (has_build) {
    auto ok = check_identifiers(build, "build metadata", false);
    if (!ok) return err(ok.error());
    v.build = std::string(build);
  }
  return v;
}

}  // namespace tovrel::support
