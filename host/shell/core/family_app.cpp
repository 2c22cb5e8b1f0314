#include <string>

#include "shell/core/family_call.hpp"

namespace tovrel::shell::families {

Served serve_app(const FamilyCall& c) {
  const std::string_view cmd = c.command;
  if (cmd == "name") return Result<Json>(Json(c.app.name));
  if (cmd == "version") return Result<Json>(Json(c.app.version));
  if (cmd == "identifier") return Result<Json>(Json(c.app.identifier));
  if (cmd == "shell_version") return Result<Json>(Json(std::string(kShellVersion)));
  // Not an installed bundle of a known kind.
  if (cmd == "bundle_type") return Result<Json>(Json(nullptr));
  // The shell holds its one main window and opens no other.
  if (cmd == "supports_multiple_windows") return Result<Json>(Json(false));
  return std::nullopt;
}

Served serve_channel(const FamilyCall& c) {
  if (c.command != "fetch") return std::nullopt;
  // No command of this shell streams its answer, so no channel is ever open.
  return Result<Json>(err(std::string("no channel is open to fetch data from")));
}

}  // namespace tovrel::shell::families
