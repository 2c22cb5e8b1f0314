// Stand-ins until the bridge message parser lands.
#include "shell/core/bridge_protocol.hpp"

namespace tovrel::shell {
// When the text is not an object, or the id is missing or not an integer, the failure carries no
// id; later failures carry the id so the answer can name the request.
support::Result<BridgeRequest, BridgeParseError> parse_bridge_message(std::string_view text, std::string_view key) {
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("id") || !j["id"].is_number_integer()) return support::err(BridgeParseError{std::nullopt, "bad"});
  const auto id = j["id"].get<std::int64_t>();
  if (!j.contains("key") || j["key"] != key) return support::err(BridgeParseError{id, "invalid bridge key"});
  if (!j.contains("cmd") || !j["cmd"].is_string()) return support::err(BridgeParseError{id, "no command"});
  // A message without a payload gets an empty object.
  return BridgeRequest{id, j["cmd"].get<std::string>(), j.contains("payload") ? Payload(j["payload"]) : Payload(Json::object())};
}
std::string format_bridge_answer(std::int64_t id, bool ok, const Json& value) {
  Json j{{"id", id}, {"ok", ok}};
  j[ok ? "value" : "error"] = value;
  // Invalid UTF-8 in the value is replaced rather than making dump throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace tovrel::shell
