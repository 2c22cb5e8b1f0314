/*
 * Returns the version text defined as TOVREL_VERSION_TEXT, unparsed.
 */
#include "manifest/version_text.hpp"

namespace tovrel {

std::string_view version_text() { return TOVREL_VERSION_TEXT; }

}  // namespace tovrel
