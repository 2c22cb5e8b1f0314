/*
 * Checks parse_bridge_message(text, key) and format_bridge_answer. The parser turns a page message
 * into an id, a command name and a payload. The payload is either a Json value or Bytes decoded
 * from a base64 "bytes" member. On failure the parser returns an error message together with the
 * id when one can be recovered, so the page's call can still be answered. The formatter writes one
 * JSON object holding the id, the ok flag, and either "value" or "error". These tests pin the
 * exact error texts, and they pin which faults still yield an id.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/bridge_messages.hpp"
#include "shell/core/bridge_protocol.hpp"

using tovrel::shell::Bytes;
using tovrel::shell::format_bridge_answer;
using tovrel::shell::Json;
using tovrel::shell::parse_bridge_message;

namespace {
constexpr const char* kKey = testing_support::kBridgeKey;
std::string msg(const std::string& rest) { return testing_support::bridge_message(rest); }
}  // namespace

TEST(BridgeMessage, GoodMessagesGiveTheirCall) {
  const auto json = parse_bridge_message(msg(R"("id":7,"cmd":"tcp_ping","payload":{"host":"a","port":443})"), kKey);
  ASSERT_TRUE(json.ok()) << json.error().message;
  EXPECT_EQ(json->id, 7);
  EXPECT_EQ(json->command, "tcp_ping");
  EXPECT_EQ(std::get<Json>(json->payload), Json::parse(R"({"host":"a","port":443})"));
  // The number 443 must stay an unsigned JSON integer rather than becoming a float or signed
  // value.
  EXPECT_TRUE(std::get<Json>(json->payload)["port"].is_number_unsigned());

  struct BytesCase {
    const char* base64;
    Bytes bytes;
  };
  // Each 4-character group gives 3 bytes, and "=" marks a short final group. For example, "+/+/"
  // is 62,63,62,63, which gives the bits 111110 111111 111110 111111, read as the bytes FB FF BF.
  // An empty string gives no bytes.
  const BytesCase bytes_cases[] = {
      {"", {}}, {"AA==", {0}}, {"AAE=", {0, 1}}, {"AAEC", {0, 1, 2}}, {"AAEC/w==", {0, 1, 2, 255}}, {"+/+/", {0xFB, 0xFF, 0xBF}}};
  for (const auto& c : bytes_cases) {
    SCOPED_TRACE(c.base64);
    // "bytes" stands in place of "payload", and id -3 shows that negative ids are accepted.
    const auto r = parse_bridge_message(msg(std::string(R"("id":-3,"cmd":"x","bytes":")") + c.base64 + "\""), kKey);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->id, -3);
    EXPECT_EQ(std::get<Bytes>(r->payload), c.bytes);
  }

  // Any JSON value is a payload; the command decides what it accepts.
  const auto null_payload = parse_bridge_message(msg(R"("id":1,"cmd":"get_username","payload":null)"), kKey);
  ASSERT_TRUE(null_payload.ok());
  EXPECT_TRUE(std::get<Json>(null_payload->payload).is_null());
}

TEST(BridgeMessage, RefusesWhatThePagesBridgeNeverSends) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> id;  // answerable with this id, or not at all
    std::string message;
  };
  // No id is recovered when the text is not JSON before any id, is not an object, or has a missing
  // or non-integer id. 2^63 is one past the int64 maximum. A wrong key with no id still fails on
  // the id, so the key is only reported once an id exists. The key must match exactly: appending
  // "0" fails. In "AB==", B leaves nonzero spare bits (000001), so it is refused. Padding inside a
  // group, spaces, the URL-safe "-_", all-padding input and a non-string value are refused too.
  const Case cases[] = {
      {"", std::nullopt, "invalid bridge message: not JSON"},
      {"garbage", std::nullopt, "invalid bridge message: not JSON"},
      {msg(R"("id":1,"cmd":"x","payload":{})") + " trailing", std::nullopt, "invalid bridge message: not JSON"},
      {"{\"key\":\"\xFF\",\"id\":1}", std::nullopt, "invalid bridge message: not JSON"},
      {"[1,2,3]", std::nullopt, "invalid bridge message: not an object"},
      {"\"text\"", std::nullopt, "invalid bridge message: not an object"},
      {msg(R"("cmd":"x","payload":{})"), std::nullopt, "invalid bridge message: no integer id"},
      {msg(R"("id":"7","cmd":"x","payload":{})"), std::nullopt, "invalid bridge message: no integer id"},
      {msg(R"("id":7.0,"cmd":"x","payload":{})"), std::nullopt, "invalid bridge message: no integer id"},
      {msg(R"("id":9223372036854775808,"cmd":"x","payload":{})"), std::nullopt,
       "invalid bridge message: no integer id"},
      {R"({"id":4,"cmd":"x","payload":{}})", 4, "invalid bridge key"},
      {R"({"key":"wrong","id":4,"cmd":"x","payload":{}})", 4, "invalid bridge key"},
      {std::string(R"({"key":")") + kKey + "0\",\"id\":4,\"cmd\":\"x\",\"payload\":{}}", 4, "invalid bridge key"},
      {R"({"key":null,"id":4,"cmd":"x","payload":{}})", 4, "invalid bridge key"},
      {R"({"key":"","id":4,"cmd":"x","payload":{}})", 4, "invalid bridge key"},
      {R"({"key":"wrong","cmd":"x","payload":{}})", std::nullopt, "invalid bridge message: no integer id"},
      {msg(R"("id":5,"payload":{})"), 5, "invalid bridge message: no command name"},
      {msg(R"("id":5,"cmd":7,"payload":{})"), 5, "invalid bridge message: no command name"},
      {msg(R"("id":5,"cmd":"x")"), 5, "invalid bridge message: expected exactly one of payload and bytes"},
      {msg(R"("id":5,"cmd":"x","payload":{},"bytes":"")"), 5,
       "invalid bridge message: expected exactly one of payload and bytes"},
      {msg(R"("id":5,"cmd":"x","bytes":"AAE")"), 5, "invalid bridge message: bytes are not valid base64"},
      {msg(R"("id":5,"cmd":"x","bytes":"AA=A")"), 5, "invalid bridge message: bytes are not valid base64"},
      {msg(R"("id":5,"cmd":"x","bytes":"AB==")"), 5, "invalid bridge message: bytes are not valid base64"},
      {msg(R"("id":5,"cmd":"x","bytes":"AA AA==")"), 5, "invalid bridge message: bytes are not valid base64"},
      {msg(R"("id":5,"cmd":"x","bytes":"AA-_")"), 5, "invalid bridge message: bytes are not valid base64"},
      {msg(R"("id":5,"cmd":"x","bytes":"====")"), 5, "invalid bridge message: bytes are not valid base64"},
      {msg(R"("id":5,"cmd":"x","bytes":[1,2])"), 5, "invalid bridge message: bytes are not valid base64"},
      // Text the reader refuses once the id has been read (a lone surrogate's
      // escape, a message cut short) is answerable under that id; an id after
      // the fault, inside another value, or of an array is not.
      {msg(R"("id":5,"cmd":"x","payload":{"a":"\ud800"})"), 5, "invalid bridge message: not JSON"},
      {msg(R"("id":5,"cmd":"no\udc00pe","payload":{})"), 5, "invalid bridge message: not JSON"},
      {R"({"id":6,"key":"\udbff\u0041","cmd":"x","payload":{}})", 6, "invalid bridge message: not JSON"},
      {msg(R"("id":5,"cmd":"x","payload":{"a":[1,)"), 5, "invalid bridge message: not JSON"},
      {msg(R"("id":5,"cmd":"x","id":6,"payload":"\ud800")"), 6, "invalid bridge message: not JSON"},
      {msg(R"("id":5,"cmd":"x","id":"6","payload":"\ud800")"), std::nullopt, "invalid bridge message: not JSON"},
      {msg(R"("cmd":"x","payload":"\ud800","id":5)"), std::nullopt, "invalid bridge message: not JSON"},
      {msg(R"("cmd":"x","payload":{"id":5,"a":"\ud800"})"), std::nullopt, "invalid bridge message: not JSON"},
      {msg(R"("id":5.5,"cmd":"x","payload":"\ud800")"), std::nullopt, "invalid bridge message: not JSON"},
      {R"([{"id":5,"a":"\ud800"}])", std::nullopt, "invalid bridge message: not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_bridge_message(c.text, kKey);
    ASSERT_FALSE(r.ok());
    // Once the reader has failed, the id used is the last top-level "id" read before the fault.
    // For example, 5 then 6 gives 6, while 5 then "6" gives none, and so does an id met only after
    // the fault.
    EXPECT_EQ(r.error().id, c.id);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(BridgeAnswer, IsOneJsonTextThatCarriesScriptAsPlainText) {
  // 12.5 keeps its number form, and an ok of false puts the value under "error" instead of
  // "value".
  EXPECT_EQ(format_bridge_answer(3, true, Json(12.5)), R"({"id":3,"ok":true,"value":12.5})");
  EXPECT_EQ(format_bridge_answer(-1, false, Json("Command x not found")),
            R"({"id":-1,"ok":false,"error":"Command x not found"})");

  // The text has "</script>" and U+2028 in it, and it must parse back unchanged, so any escaping
  // the formatter applies is plain JSON escaping that round-trips.
  const std::string script = "</script><script>alert(\"x\")</script>\u2028";
  const Json back = Json::parse(format_bridge_answer(9, true, Json("аноним " + script)));
  EXPECT_EQ(back["value"], Json("аноним " + script));
  EXPECT_EQ(back["id"], 9);

  // Bad UTF-8 is replaced rather than thrown on or passed through.
  const std::string bad = format_bridge_answer(1, false, Json(std::string("a\xFF" "b")));
  // The lone 0xFF byte becomes EF BF BD, the UTF-8 form of U+FFFD, while the bytes around it are
  // kept.
  EXPECT_EQ(Json::parse(bad)["error"], Json("a\xEF\xBF\xBD" "b"));

  // An error that is not text still reaches the page as text.
  EXPECT_EQ(Json::parse(format_bridge_answer(2, false, Json{{"code", 1}}))["error"], Json(R"({"code":1})"));
}
