#pragma once
#include <string_view>

namespace tovrel {

// The program's version as compiled in, before it is parsed. It sits in a unit
// of its own so that a test build of the program can link another text with
// everything else unchanged.
std::string_view version_text();

}  // namespace tovrel
