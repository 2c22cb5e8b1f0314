#pragma once
// Path logic on text alone, for the path family.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace tovrel::shell {

// Posix paths use "/"; Windows
// paths accept "/" and "\", know drive prefixes ("C:") and shares
// ("\\server\share"), and are written with "\".
enum class PathStyle : std::uint8_t { Posix, Windows };
PathStyle native_path_style();

namespace paths {

// The last component, without `ext` when it ends so (and is longer than it).
// A path with no last component ("", "/", "..") has no base name.
support::Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext,
                                      PathStyle style);
// The path without its last component; "." for a single relative component. A
// root alone, or an empty path, has no directory name.
support::Result<std::string> dirname(std::string_view path, PathStyle style);
// The text after the last "." of the base name, without the dot; a name with no
// dot, or whose only dot leads it (".bashrc"), has none.
support::Result<std::string> extname(std::string_view path, PathStyle style);
bool is_absolute(std::string_view path, PathStyle style);
// Removes "." components, empty components and ".." after a normal component;
// ".." above a root is dropped. An empty result is ".".
std::string normalize(std::string_view path, PathStyle style);
// Appends each part in turn (an absolute part starts afresh) and normalizes.
std::string join(std::span<const std::string> parts, PathStyle style);
// join with the working directory in front: absolute whenever `cwd` is.
std::string resolve(std::span<const std::string> parts, std::string_view cwd, PathStyle style);

}  // namespace paths

}  // namespace tovrel::shell
