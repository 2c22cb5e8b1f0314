#pragma once
// The messages between the page's bridge script and the shell.
//
// The page posts one JSON text per call, its id first, so that even a text the
// JSON reader refuses further on can be answered:
//   {"id": <integer>, "key": "<run key>", "cmd": "<command>", "payload": <any JSON>}
//   {"id": <integer>, "key": "<run key>", "cmd": "<command>", "bytes": "<base64>"}
// and the shell answers each call exactly once with one JSON text:
//   {"id": <integer>, "ok": true, "value": <JSON>}
//   {"id": <integer>, "ok": false, "error": "<text>"}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/command_call.hpp"
#include "support/result.hpp"

namespace tovrel::shell {

struct BridgeRequest {
  std::int64_t id = 0;
  std::string command;
  Payload payload;
  // The message's key, when it is a text: a caller may look at it only later.
  std::optional<std::string> key;
};

struct BridgeParseError {
  // The call's id when the message carried one that can be answered.
  std::optional<std::int64_t> id;
  std::string message;
};

// Reads the text once; never throws, whatever it holds. A wrong or missing key
// is refused; without an expected key it is only kept in the request (see
// carries_key). A text that is not JSON carries the id of its outermost object
// when the id came before the fault.
support::Result<BridgeRequest, BridgeParseError> parse_bridge_message(std::string_view text,
                                                                      std::optional<std::string_view> expected_key);

// Whether the message came with expected_key, in the same time whatever the
// first byte that differs, so that the key cannot be guessed byte by byte.
bool carries_key(const BridgeRequest& req, std::string_view expected_key);

// Invalid UTF-8 in strings is replaced, never thrown on.
std::string format_bridge_answer(std::int64_t id, bool ok, const Json& value);

}  // namespace tovrel::shell
