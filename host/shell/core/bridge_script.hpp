#pragma once
#include <span>
#include <string>
#include <string_view>

namespace tovrel::shell {

// The shell's initialisation scripts that give a page its global bridge object;
// compiled-in text, one entry. The placeholders below stand inside string
// literals of the script and are filled in when it is copied into a web view.
std::span<const std::string_view> global_bridge_scripts();

inline constexpr std::string_view kInvokeKeyPlaceholder = "__TOVREL_INVOKE_KEY__";
inline constexpr std::string_view kPageOriginPlaceholder = "__TOVREL_PAGE_ORIGIN__";

// One initialisation script as a web view of this run gets it: every
// placeholder replaced with the run's key and the embedded page's origin
// ("scheme://host"). The values are escaped for a quoted script string, so
// whatever they hold stays text.
std::string bind_bridge_script(std::string_view script, std::string_view invoke_key, std::string_view page_origin);

}  // namespace tovrel::shell
