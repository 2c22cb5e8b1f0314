#pragma once
#include <span>
#include <string_view>

namespace tovrel::shell {

// The shell's initialisation scripts that give a page its global bridge object;
// compiled-in text, one entry. The placeholder kInvokeKeyPlaceholder in it is
// replaced with the run's key when the script is copied into a web view.
std::span<const std::string_view> global_bridge_scripts();

inline constexpr std::string_view kInvokeKeyPlaceholder = "__TOVREL_INVOKE_KEY__";

}  // namespace tovrel::shell
