#pragma once
// Strict Unicode checks for text that comes from the system.
#include <optional>
#include <string>
#include <string_view>

namespace tovrel::commands {

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// UTF-16 to UTF-8; nullopt when the text holds an unpaired surrogate. No
// replacement characters are ever made up.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

}  // namespace tovrel::commands
