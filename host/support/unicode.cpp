/*
 * Decodes UTF-8 one sequence at a time with decode_utf8_at, which refuses overlong forms,
 * surrogates and values above U+10FFFF. Validation, lossy repair and both UTF-16 conversions are
 * built on it, each caller advancing by the returned length whether the sequence was valid or not.
 */
#include "support/unicode.hpp"

#include <cstdint>

namespace tovrel::support {
namespace {

// Written once in place of each invalid sequence in utf8_lossy.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Requires at < text.size(). On failure the length counts the bytes before the offending one, so a
// caller resumes there: E2 82 41 fails with length 2 and decoding restarts at 0x41.
Utf8Sequence decode_utf8_at(std::string_view text, std::size_t at) {
  const unsigned lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t needed = 0;
  char32_t cp = 0;
  // The range of the first continuation byte is narrowed where a wider one would
  // allow an overlong form, a surrogate or a value above U+10FFFF.
  unsigned lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1, cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2, cp = lead & 0x0Fu;
    // After E0, a first continuation below A0 would be overlong; after ED, one above 9F would
    // encode a surrogate. After F0, one below 90 is overlong, and after F4, one above 8F exceeds
    // U+10FFFF.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3, cp = lead & 0x07u;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {0, 1, false};  // a continuation byte, C0/C1 or F5..FF
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (at + k >= text.size()) return {0, k, false};
    const unsigned b = static_cast<unsigned char>(text[at + k]);
    if (b < lower || b > upper) return {0, k, false};
    // Only the first continuation byte is narrowed; later ones take the full 80..BF range.
    lower = 0x80, upper = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, needed + 1, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence s = decode_utf8_at(text, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence s = decode_utf8_at(text, i);
    if (s.valid) {
      // Valid sequences are copied as they stand, not re-encoded.
      out.append(text.substr(i, s.length));
    } else {
      out += kReplacement;
    }
    i += s.length;
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == text.size()) return std::nullopt;
      const std::uint32_t low = text[i + 1];
      // A high surrogate must be followed by a low one; a lone surrogate of either kind refuses
      // the whole text.
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence s = decode_utf8_at(text, i);
    if (!s.valid) return std::nullopt;
    if (s.code_point < 0x10000) {
      out += static_cast<char16_t>(s.code_point);
    } else {
      // Splits into a surrogate pair: U+1F600 gives v = 0xF600, high 0xD800 + 0x3D = 0xD83D and
      // low 0xDC00 + 0x200 = 0xDE00.
      const char32_t v = s.code_point - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
    i += s.length;
  }
  return out;
}

}  // namespace tovrel::support
