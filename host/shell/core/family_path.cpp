/*
 * Answers the path family's commands on text alone. serve_path reads the command's arguments from
 * the call and passes them to the paths functions in the host's native style. It wraps each answer
 * as JSON, and argument errors and errors from the paths functions come back as error results. A
 * command it does not know yields an empty Served, so another family can take it.
 */
#include <filesystem>
#include <system_error>

#include "shell/core/family_call.hpp"

namespace tovrel::shell::families {
namespace {

std::string working_directory(std::error_code& ec) {
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  const std::u8string text = cwd.u8string();
  // The UTF-8 bytes are copied unchanged into a plain std::string.
  return std::string(text.begin(), text.end());
}

Result<Json> text_answer(Result<std::string> r) {
  if (!r) return err(r.error());
  return Json(std::move(r).value());
}

}  // namespace

Served serve_path(const FamilyCall& c) {
  const PathStyle style = native_path_style();
  const std::string_view cmd = c.command;
  if (cmd == "basename" || cmd == "dirname" || cmd == "extname" || cmd == "is_absolute" ||
      cmd == "normalize") {
    auto path = c.arg<std::string>("path");
    if (!path) return Result<Json>(err(path.error()));
    if (cmd == "is_absolute") return Result<Json>(Json(paths::is_absolute(*path, style)));
    if (cmd == "normalize") return Result<Json>(Json(paths::normalize(*path, style)));
    if (cmd == "dirname") return text_answer(paths::dirname(*path, style));
    if (cmd == "extname") return text_answer(paths::extname(*path, style));
    // Only basename reaches this point; a missing ext argument is allowed and leaves the name
    // whole.
    auto ext = c.arg<std::optional<std::string>>("ext");
    if (!ext) return Result<Json>(err(ext.error()));
    const std::optional<std::string_view> suffix =
        ext->has_value() ? std::optional<std::string_view>(**ext) : std::nullopt;
    return text_answer(paths::basename(*path, suffix, style));
  }
  if (cmd == "join" || cmd == "resolve") {
    auto parts = c.arg<std::vector<std::string>>("paths");
    if (!parts) return Result<Json>(err(parts.error()));
    if (cmd == "join") return Result<Json>(Json(paths::join(*parts, style)));
    std::error_code ec;
    // Only resolve reads the process's current directory, so a failure here fails just that one
    // command.
    const std::string cwd = working_directory(ec);
    if (ec) return Result<Json>(err("the working directory is unknown: " + ec.message()));
    return Result<Json>(Json(paths::resolve(*parts, cwd, style)));
  }
  return std::nullopt;  // resolve_directory needs the system's folders, which this shell does not map
}

}  // namespace tovrel::shell::families
