#pragma once
// UTF-8 and UTF-16 text: one decoder of UTF-8 sequences, and the conversions
// built on it. Nothing here ever makes up a character, except utf8_lossy, whose
// whole purpose is to.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovrel::support {

// The sequence that starts at text[at] (at < text.size()). A valid one gives its
// code point and length. An invalid one gives the length of its maximal invalid
// part, as the Encoding standard's decoder counts it: at least one byte, and the
// byte after it starts the next sequence. Overlong forms, surrogates and values
// above U+10FFFF are invalid.
struct Utf8Sequence {
  char32_t code_point = 0;  // only for a valid sequence
  std::size_t length = 1;
  bool valid = false;
};
Utf8Sequence decode_utf8_at(std::string_view text, std::size_t at);

// Well-formed UTF-8 only.
bool is_valid_utf8(std::string_view text);

// The text with each invalid part replaced by one U+FFFD; valid sequences are
// kept as they are.
std::string utf8_lossy(std::string_view text);

// UTF-16 to UTF-8; nullopt when the text holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-8 to UTF-16; nullopt when the text is not well-formed UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

}  // namespace tovrel::support
