#pragma once
// Strict Unicode checks for text that comes from the system: the support
// library's, under the names the commands use.
#include "support/unicode.hpp"

namespace tovrel::commands {

using support::is_valid_utf8;
using support::utf16_to_utf8;

}  // namespace tovrel::commands
