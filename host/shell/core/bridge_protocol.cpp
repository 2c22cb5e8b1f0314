#include "shell/core/bridge_protocol.hpp"

#include <array>
#include <limits>

namespace tovrel::shell {
namespace {

BridgeParseError refused(std::optional<std::int64_t> id, std::string message) {
  return BridgeParseError{id, std::move(message)};
}

// The same time whatever the first differing byte, so the key cannot be guessed
// byte by byte from how fast calls are refused.
bool same_key(const std::optional<std::string>& key, std::string_view expected) {
  if (!key) return false;
  const std::string_view a = *key, b = expected;
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::int64_t> unsigned_id(std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> t{};
  t.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}();

// Standard alphabet, padded to whole quanta, as the page's btoa writes it. Only
// the canonical form is taken: no white space, padding only at the end, and no
// stray bits in the last character.
std::optional<Bytes> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') {
    pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  }
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t data_len = text.size() - pad;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const int v = kBase64Values[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;
  return out;
}

std::optional<std::int64_t> integer_id(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) return unsigned_id(value.get<std::uint64_t>());
  return std::nullopt;
}

// Reads the message into its tree, as the JSON reader does, and in the same pass
// follows the id of the object it is meant to be: a call whose id came before a
// fault further on can still be answered, where a dropped one would leave the
// page's promise pending for good. The id counts only as a member of the
// outermost object, and only while that object is still open at the fault (text
// after a whole object is no call of the bridge).
class MessageReader final {
 public:
  explicit MessageReader(Json& tree) : tree_(tree, /*allow_exceptions_=*/false) {}

  bool refused() const { return tree_.is_errored(); }
  std::optional<std::int64_t> id_before_fault() const { return fault_inside_ ? id_ : std::nullopt; }

  bool null() { return value(std::nullopt) && tree_.null(); }
  bool boolean(bool v) { return value(std::nullopt) && tree_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return value(v) && tree_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(unsigned_id(v)) && tree_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return value(std::nullopt) && tree_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return value(std::nullopt) && tree_.string(v); }
  bool binary(Json::binary_t& v) { return value(std::nullopt) && tree_.binary(v); }
  bool start_object(std::size_t n) { return open(true) && tree_.start_object(n); }
  bool end_object() { return close() && tree_.end_object(); }
  bool start_array(std::size_t n) { return open(false) && tree_.start_array(n); }
  bool end_array() { return close() && tree_.end_array(); }
  bool key(Json::string_t& k) {
    at_id_ = depth_ == 1 && k == "id";
    return tree_.key(k);
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    fault_inside_ = outer_object_ && depth_ > 0;
    return tree_.parse_error(at, token, e);
  }

 private:
  bool value(std::optional<std::int64_t> id) {
    if (at_id_) id_ = id;
    at_id_ = false;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) outer_object_ = object;
    value(std::nullopt);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  // The reader's own tree builder, the one Json::parse drives: the tree is the
  // one a plain parse gives.
  nlohmann::detail::json_sax_dom_parser<Json> tree_;
  int depth_ = 0;
  bool outer_object_ = false;
  bool at_id_ = false;
  bool fault_inside_ = false;
  std::optional<std::int64_t> id_;
};

support::Result<BridgeRequest, BridgeParseError> parse(std::string_view text,
                                                       std::optional<std::string_view> expected_key) {
  Json msg;
  MessageReader reader(msg);
  Json::sax_parse(text.begin(), text.end(), &reader);
  if (reader.refused()) return support::err(refused(reader.id_before_fault(), "invalid bridge message: not JSON"));
  if (!msg.is_object()) return support::err(refused(std::nullopt, "invalid bridge message: not an object"));

  const auto id_it = msg.find("id");
  const std::optional<std::int64_t> id = id_it != msg.end() ? integer_id(*id_it) : std::nullopt;
  if (!id) return support::err(refused(std::nullopt, "invalid bridge message: no integer id"));

  std::optional<std::string> key;
  if (const auto key_it = msg.find("key"); key_it != msg.end() && key_it->is_string()) {
    key = std::move(key_it->get_ref<std::string&>());
  }
  if (expected_key && !same_key(key, *expected_key)) return support::err(refused(id, "invalid bridge key"));

  const auto cmd_it = msg.find("cmd");
  if (cmd_it == msg.end() || !cmd_it->is_string()) {
    return support::err(refused(id, "invalid bridge message: no command name"));
  }

  // The page's bridge always sends exactly one of the two; a message with both
  // or neither did not come from it.
  const auto payload_it = msg.find("payload");
  const auto bytes_it = msg.find("bytes");
  const bool has_payload = payload_it != msg.end();
  const bool has_bytes = bytes_it != msg.end();
  if (has_payload == has_bytes) {
    return support::err(refused(id, "invalid bridge message: expected exactly one of payload and bytes"));
  }

  BridgeRequest req;
  req.id = *id;
  req.key = std::move(key);
  req.command = cmd_it->get<std::string>();
  if (has_payload) {
    req.payload = std::move(*payload_it);
  } else {
    std::optional<Bytes> bytes;
    if (bytes_it->is_string()) bytes = decode_base64(bytes_it->get_ref<const std::string&>());
    if (!bytes) return support::err(refused(id, "invalid bridge message: bytes are not valid base64"));
    req.payload = std::move(*bytes);
  }
  return req;
}

}  // namespace

support::Result<BridgeRequest, BridgeParseError> parse_bridge_message(std::string_view text,
                                                                      std::optional<std::string_view> expected_key) {
  try {
    return parse(text, expected_key);
  } catch (...) {
    // Only running out of memory gets here; the call cannot be answered then.
    return support::err(refused(std::nullopt, "invalid bridge message"));
  }
}

bool carries_key(const BridgeRequest& req, std::string_view expected_key) { return same_key(req.key, expected_key); }

std::string format_bridge_answer(std::int64_t id, bool ok, const Json& value) {
  const auto dump = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  std::string out = "{\"id\":" + std::to_string(id);
  if (ok) {
    out += ",\"ok\":true,\"value\":" + dump(value);
  } else {
    // The page rejects with a string; anything else is carried as its JSON text.
    out += ",\"ok\":false,\"error\":" + dump(value.is_string() ? value : Json(dump(value)));
  }
  out += "}";
  return out;
}

}  // namespace tovrel::shell
