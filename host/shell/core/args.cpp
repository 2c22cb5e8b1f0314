/*
 * Builds the texts for unknown commands and bad arguments, and finds a named member in a call's
 * JSON payload. `read_arg` in the header calls `find_arg` and wraps any failure with
 * `invalid_args`. `ArgReader` mismatches name the value found through `describe`.
 */
#include "shell/core/args.hpp"

namespace tovrel::shell {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace detail {

// For example, ("open", "path", "missing required key path") gives "invalid args `path` for
// command `open`: missing required key path".
std::string invalid_args(std::string_view command, std::string_view key, std::string_view failure) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += failure;
  return out;
}

support::Result<const Json*, std::string> find_arg(const Payload& payload, std::string_view command_name,
                                                   std::string_view key) {
  const std::string command(command_name);
  // The empty key is checked before the payload kind, so it is reported even for a bytes payload.
  if (key.empty()) {
    return support::err("command " + command + " has an argument with no name with a non-optional value");
  }
  const Json* json = std::get_if<Json>(&payload);
  if (!json) {
    return support::err("command " + command + " expected a value for key " + std::string(key) +
                        " but the IPC call used a bytes payload");
  }
  // A JSON payload that is not an object (array, string, null) gets the same "missing required
  // key" text as an object without the key.
  if (json->is_object()) {
    const auto it = json->find(key);
    // The pointer refers into the payload and is valid only while the payload lives.
    if (it != json->end()) return &*it;
  }
  return support::err("command " + command + " missing required key " + std::string(key));
}

std::string describe(const Json& value) {
  // Strings are shown as JSON text, so quotes and control characters inside them
  // stay readable; bad UTF-8 (only possible in values built in code) is replaced.
  const auto dump = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      // For example, true gives "boolean `true`".
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump(value) + "`";
    case Json::value_t::string:
      // Unlike numbers, strings carry JSON quotes instead of backticks: "443" gives `string
      // "443"`.
      return "string " + dump(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  // Reached for a discarded value, and for any type value outside the listed cases.
  return "discarded value";
}

}  // namespace detail
}  // namespace tovrel::shell
