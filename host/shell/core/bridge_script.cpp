/*
 * Hands out the compiled-in bridge script and binds a copy of it for one web view. Each
 * placeholder in the script is replaced by the run's key or by the page origin, and each value is
 * first escaped by script_string_text so that it can only be read as string content. That escaping
 * keeps a short set of characters as they are and writes every other byte as a \xNN escape.
 */
#include "shell/core/bridge_script.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace tovrel::shell::embedded {
extern const unsigned char bridge_js[];
extern const std::size_t bridge_js_size;
}  // namespace tovrel::shell::embedded

namespace tovrel::shell {

namespace {

// Letters, digits and the few marks an origin or a key uses go as they are;
// every other byte as \xNN, which no quote, backslash or line end survives.
std::string script_string_text(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // Quotes, backslashes and line ends are all outside this set, so none of them can end the
    // literal. For example, '"' (0x22) becomes \x22.
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == ':' ||
                       b == '/' || b == '.' || b == '-' || b == '_';
    if (plain) {
      out += c;
    } else {
      out += "\\x";
      // High nibble first, then low: b = 0x0a gives kHex[0] and kHex[10], that is "0a".
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    }
  }
  return out;
}

}  // namespace

std::span<const std::string_view> global_bridge_scripts() {
  // The view points straight into the compiled-in bytes, which live as long as the program, so the
  // static array holds no copy.
  static const std::array<std::string_view, 1> scripts{
      std::string_view(reinterpret_cast<const char*>(embedded::bridge_js), embedded::bridge_js_size)};
  return scripts;
}

std::string bind_bridge_script(std::string_view script, std::string_view invoke_key, std::string_view page_origin) {
  const std::array<std::pair<std::string_view, std::string>, 2> values{
      {{kInvokeKeyPlaceholder, script_string_text(invoke_key)}, {kPageOriginPlaceholder, script_string_text(page_origin)}}};
  std::string out;
  out.reserve(script.size());
  std::size_t at = 0;
  while (at < script.size()) {
    bool replaced = false;
    for (const auto& [placeholder, value] : values) {
      // Placeholders are tried in order at each position. A match is skipped in the script as a
      // whole, so an inserted value is never scanned again, even if it contains placeholder text.
      if (script.substr(at, placeholder.size()) == placeholder) {
        out += value;
        at += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += script[at++];
  }
  return out;
}

}  // namespace tovrel::shell
