// Arbitrary text as a message of the page's bridge, through the shell's end of
// it as the program sets it up: the real authority with the main window's
// access map, the built-in families over a fake window host, and the program's
// dispatcher. The same text comes once from the embedded page and once from a
// page of another origin; an input of more than one line is the address of a
// page on its first line and the message after it, which comes from that page
// too. Whether each address is the embedded page is decided by the shell's own
// check, as the program decides it, and must agree with the target's reading.
// The target reads each text itself to know what it deserves: an answer exactly
// when one is owed, one text of the answer protocol under the id owed; a call
// from elsewhere is never answered ok, nor is a call of the embedded page without
// the run's key; from the embedded page, one that can only succeed is answered ok
// and one that can only fail is refused; and no answer to anyone spells the run's
// key unless the message did.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acl/access_map.hpp"
#include "acl/permission_tables.hpp"
#include "commands/dispatcher.hpp"
#include "commands/tcp_ping.hpp"
#include "shell/core/bridge_endpoint.hpp"
#include "shell/core/page_origin.hpp"
#include "shell/fake_host.hpp"
#include "support/unicode.hpp"

namespace {

namespace shell = tovrel::shell;

constexpr std::string_view kKey = "fuzzkey";

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// Built once: the authority and the host outlive the endpoint.
struct Setup {
  testing_support::FakeHost host;
  shell::CommandAuthority authority;
  shell::BridgeEndpoint endpoint;

  Setup()
      : authority(make_authority()),
        endpoint(std::string(kKey), authority, tovrel::CommandDispatcher{},
                 shell::BuiltinFamilies({"Tovrel Voice", "0.1.0", "app.tovrel.voice"}, host)) {}

  static shell::CommandAuthority make_authority() {
    shell::PermissionCatalog catalog = tovrel::acl::build_permission_catalog();
    auto access = tovrel::acl::build_command_access_map(catalog);
    check(access.ok(), "the access map builds");
    return shell::CommandAuthority(std::move(catalog), std::move(access.value()));
  }
};

// The names a call of the embedded page in the main window may succeed with:
// the program's own two commands, and "plugin:<family>|<command>" for each
// command of the default groups that the window's grant of the `core` group
// reaches. Any other name is refused, by the authority or as not found; so is
// the channel's fetch, which the authority lets through but which never finds
// a channel open. (Some of the grant's names are refused too, those no family
// serves; which they are is the families' business, not this target's.)
std::set<std::string, std::less<>> callable_names() {
  // The families' words as the program writes them in a command's name.
  constexpr std::pair<shell::CommandFamily, std::string_view> kWords[] = {
      {shell::CommandFamily::App, "app"},         {shell::CommandFamily::Event, "event"},
      {shell::CommandFamily::Image, "image"},     {shell::CommandFamily::Menu, "menu"},
      {shell::CommandFamily::Path, "path"},       {shell::CommandFamily::Resources, "resources"},
      {shell::CommandFamily::Tray, "tray"},       {shell::CommandFamily::Webview, "webview"},
      {shell::CommandFamily::Window, "window"},
  };
  std::set<std::string, std::less<>> names = {"get_username", "tcp_ping"};
  for (const shell::CommandFamily family : tovrel::acl::core_group_families()) {
    std::string_view word;
    for (const auto& [f, w] : kWords) {
      if (f == family) word = w;
    }
    for (const tovrel::acl::FamilyTableData& table : tovrel::acl::family_tables()) {
      if (table.family != family) continue;
      for (const std::string_view command : table.default_group) {
        names.insert("plugin:" + std::string(word) + "|" + std::string(command));
      }
    }
  }
  return names;
}

constexpr std::string_view kPageAddress = "tovrel://voice.localhost/index.html";
constexpr std::string_view kOtherAddress = "https://example.org/";

// The target's reading of an address: the embedded page's when what comes
// before its path, query or fragment is the page's origin, written as the engine
// writes it.
bool is_page_address(std::string_view address) {
  constexpr std::string_view kOrigin = "tovrel://voice.localhost";
  if (address.substr(0, kOrigin.size()) != kOrigin) return false;
  const std::string_view rest = address.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// The caller of the main window's view showing the address, as the program
// makes it.
shell::BridgeCaller caller_at(std::string_view address) {
  const bool local = shell::is_embedded_page(address);
  check(local == is_page_address(address), "the shell's check of the embedded page agrees with the target's reading");
  return {"main", "main", local ? shell::CallOrigin::local_page(std::string(address))
                                : shell::CallOrigin::remote(std::string(address))};
}

// What a message deserves, from a reading of its own that shares nothing with
// the shell's: only the rules both follow, JSON as the host's reader takes it
// (strict, UTF-8, a byte-order mark allowed in front, a number too large for a
// double refused, a later member of an object replacing an earlier one of the
// same name), and the bridge's message format.
struct Deserved {
  bool json = false;
  // An answer is owed, under this id: the outermost object's, when it was read
  // before any fault and the fault came while that object was still open.
  std::optional<std::int64_t> id;
  // The message's key is the run's.
  bool keyed = false;
  // The run's key is in the message's text, or in a string of it as the reader
  // takes it, whatever member the string is: an answer may then quote it back
  // to a caller that holds it already.
  bool spells_key = false;
  // A keyed call of JSON to a command that cannot fail with what it was sent:
  // from the embedded page it is answered ok.
  bool ok = false;
  // Set when the message can only be refused, whatever the run's state, to
  // why: it is not JSON, not keyed or not in the bridge's format, its name is
  // none a call may succeed with (none of them holds a NUL, nor does the run's
  // key), or it is a tcp_ping whose arguments the command cannot read.
  const char* refusal = nullptr;
};

class Reading {
 public:
  explicit Reading(std::string_view text) : s_(text) {}

  Deserved deserved() {
    Deserved d;
    d.json = read();
    if (outer_ == '{' && (d.json || depth_at_fault_ > 0)) d.id = id_;
    d.keyed = key_ == kKey;
    d.spells_key = spells_key_ || s_.find(kKey) != std::string_view::npos;
    const bool call = d.json && d.keyed && cmd_ && has_payload_ != has_bytes_ && (has_payload_ || bytes_valid());
    d.ok = call && d.id && can_succeed();
    if (!call) {
      d.refusal = "a message outside the bridge's format is refused";
    } else if (!callable(*cmd_)) {
      d.refusal = "a name no call may succeed with is refused";
    } else if (*cmd_ == "tcp_ping" && !ping_readable()) {
      d.refusal = "a tcp_ping whose arguments cannot be read is refused";
    }
    return d;
  }

 private:
  enum class Kind { end, open_object, close_object, open_array, close_array, colon, comma, string, number, literal, fault };
  struct Token {
    Kind kind = Kind::fault;
    std::string text;  // a string's characters, as UTF-8
    // A number written as an integer within 64 signed bits.
    std::optional<std::int64_t> integer;
  };

  bool can_succeed() const {
    // Neither reads anything of its payload.
    if (*cmd_ == "get_username" || *cmd_ == "plugin:app|version") return true;
    // The target's ping answers any host but the empty one on any port but 0.
    return *cmd_ == "tcp_ping" && ping_readable() && !host_->empty() && *port_ != 0;
  }

  static bool callable(std::string_view name) {
    static const std::set<std::string, std::less<>> names = callable_names();
    return names.contains(name);
  }

  // A host that is text and a port that is an integer of 16 unsigned bits, in an
  // object.
  bool ping_readable() const {
    return has_payload_ && payload_object_ && host_ && port_ && *port_ >= 0 && *port_ <= 65535;
  }

  // The base64 the page's btoa writes: the text is what the bytes it stands for
  // are written as again.
  bool bytes_valid() const {
    if (!bytes_) return false;
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string decoded;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : *bytes_) {
      if (c == '=') continue;
      const std::size_t v = kAlphabet.find(c);
      if (v == std::string_view::npos) return false;
      bits = ((bits << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
      count += 6;
      if (count >= 8) {
        count -= 8;
        decoded += static_cast<char>((bits >> count) & 0xFF);
      }
    }
    std::string written;
    for (std::size_t i = 0; i < decoded.size(); i += 3) {
      const std::size_t n = std::min<std::size_t>(3, decoded.size() - i);
      std::uint32_t group = 0;
      for (std::size_t j = 0; j < 3; ++j) {
        group = (group << 8) | (j < n ? static_cast<unsigned char>(decoded[i + j]) : 0u);
      }
      for (std::size_t j = 0; j < 4; ++j) written += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=';
    }
    return written == *bytes_;
  }

  // The whole text as one JSON value; false at the first fault.
  bool read() {
    if (!s_.empty() && static_cast<unsigned char>(s_[0]) == 0xEF) {
      if (s_.substr(0, 3) != "\xEF\xBB\xBF") return false;
      at_ = 3;
    }
    Token t = next();
    for (;;) {
      // t starts a value.
      if (t.kind == Kind::open_object || t.kind == Kind::open_array) {
        const char open = t.kind == Kind::open_object ? '{' : '[';
        value(nullptr, open);
        stack_.push_back(open);
        if (!outer_) outer_ = open;
        t = next();
        if (t.kind == (open == '{' ? Kind::close_object : Kind::close_array)) {
          stack_.pop_back();
        } else if (open == '[') {
          continue;
        } else {
          if (!member(t)) return fault();
          t = next();
          continue;
        }
      } else if (t.kind == Kind::string || t.kind == Kind::number || t.kind == Kind::literal) {
        value(&t);
      } else {
        return fault();
      }
      // A value is complete: what follows it.
      for (;;) {
        t = next();
        if (stack_.empty()) return t.kind == Kind::end || fault();
        if (t.kind == Kind::comma) break;
        if (t.kind != (stack_.back() == '{' ? Kind::close_object : Kind::close_array)) return fault();
        stack_.pop_back();
      }
      if (stack_.back() == '{') {
        t = next();
        if (!member(t)) return fault();
      }
      t = next();
    }
  }

  bool fault() {
    depth_at_fault_ = stack_.size();
    return false;
  }

  // t should be a member's name, followed by its colon.
  bool member(const Token& t) {
    if (t.kind != Kind::string) return false;
    if (stack_.size() == 1) {
      outer_member_ = t.text;
    } else if (in_payload_object()) {
      payload_member_ = t.text;
    }
    return next().kind == Kind::colon;
  }

  bool in_payload_object() const { return stack_.size() == 2 && stack_[1] == '{' && outer_member_ == "payload"; }

  // A value is read whole (scalar) or begins (open, the container's bracket).
  void value(const Token* scalar, char open = 0) {
    const auto text = [&]() -> std::optional<std::string> {
      if (scalar && scalar->kind == Kind::string) return scalar->text;
      return std::nullopt;
    };
    const auto integer = [&]() -> std::optional<std::int64_t> { return scalar ? scalar->integer : std::nullopt; };
    if (stack_.size() == 1) {
      if (outer_member_ == "id") id_ = integer();
      if (outer_member_ == "key") key_ = text();
      if (outer_member_ == "cmd") cmd_ = text();
      if (outer_member_ == "bytes") {
        has_bytes_ = true;
        bytes_ = text();
      }
      if (outer_member_ == "payload") {
        has_payload_ = true;
        payload_object_ = open == '{';
        host_.reset();
        port_.reset();
      }
    } else if (in_payload_object()) {
      if (payload_member_ == "host") host_ = text();
      if (payload_member_ == "port") port_ = integer();
    }
  }

  int get() { return at_ < s_.size() ? static_cast<unsigned char>(s_[at_++]) : -1; }
  int peek() const { return at_ < s_.size() ? static_cast<unsigned char>(s_[at_]) : -1; }

  Token next() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
    Token t;
    const int c = get();
    switch (c) {
      // The reader takes a NUL byte between tokens for the end of the text.
      case -1:
      case 0: t.kind = Kind::end; break;
      case '{': t.kind = Kind::open_object; break;
      case '}': t.kind = Kind::close_object; break;
      case '[': t.kind = Kind::open_array; break;
      case ']': t.kind = Kind::close_array; break;
      case ':': t.kind = Kind::colon; break;
      case ',': t.kind = Kind::comma; break;
      case '"':
        t.kind = string(t.text) ? Kind::string : Kind::fault;
        if (t.kind == Kind::string && t.text.find(kKey) != std::string::npos) spells_key_ = true;
        break;
      case 't': t.kind = literal("rue"); break;
      case 'f': t.kind = literal("alse"); break;
      case 'n': t.kind = literal("ull"); break;
      default:
        --at_;
        t.kind = number(t) ? Kind::number : Kind::fault;
    }
    return t;
  }

  Kind literal(std::string_view rest) {
    if (s_.substr(at_, rest.size()) != rest) return Kind::fault;
    at_ += rest.size();
    return Kind::literal;
  }

  int hex4() {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = get();
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // After the opening quote, up to and with the closing one.
  bool string(std::string& out) {
    for (;;) {
      const int c = get();
      if (c < 0x20) return false;  // the end of the text, or a control character
      if (c == '"') return true;
      if (c == '\\') {
        const int e = get();
        if (e != 'u') {
          constexpr std::string_view kEscape = "\"\\/bfnrt", kMeans = "\"\\/\b\f\n\r\t";
          const std::size_t i = e < 0 ? std::string_view::npos : kEscape.find(static_cast<char>(e));
          if (i == std::string_view::npos) return false;
          out += kMeans[i];
          continue;
        }
        const int unit = hex4();
        if (unit < 0) return false;
        std::u16string units(1, static_cast<char16_t>(unit));
        // A high half must be followed at once by the escape of a low one.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (get() != '\\' || get() != 'u') return false;
          const int low = hex4();
          if (low < 0) return false;
          units += static_cast<char16_t>(low);
        }
        const std::optional<std::string> utf8 = tovrel::support::utf16_to_utf8(units);
        if (!utf8) return false;
        out += *utf8;
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        continue;
      }
      const tovrel::support::Utf8Sequence seq = tovrel::support::decode_utf8_at(s_, at_ - 1);
      if (!seq.valid) return false;
      out += s_.substr(at_ - 1, seq.length);
      at_ += seq.length - 1;
    }
  }

  // A number, read as far as it can go on: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number(Token& t) {
    const std::size_t start = at_;
    const auto digit = [&] { return peek() >= '0' && peek() <= '9'; };
    const auto digits = [&] {
      if (!digit()) return false;
      while (digit()) ++at_;
      return true;
    };
    const bool negative = peek() == '-';
    if (negative) ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    bool integer = true;
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
      integer = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
      integer = false;
    }
    const std::string written(s_.substr(start, at_ - start));
    if (integer) {
      // The magnitude, while it fits in 64 unsigned bits.
      std::uint64_t m = 0;
      bool fits = true;
      for (std::size_t i = negative ? 1 : 0; i < written.size() && fits; ++i) {
        const auto d = static_cast<std::uint64_t>(written[i] - '0');
        fits = m <= (std::numeric_limits<std::uint64_t>::max() - d) / 10;
        m = m * 10 + d;
      }
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (fits && negative && m <= kMax + 1) {
        t.integer = m == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(m);
        return true;
      }
      if (fits && !negative) {
        if (m <= kMax) t.integer = static_cast<std::int64_t>(m);
        return true;
      }
    }
    // Read as a double, which must be finite.
    return std::isfinite(std::strtod(written.c_str(), nullptr));
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::string stack_;  // '{' and '[' of the values still open
  char outer_ = 0;      // the first of them, once read
  std::size_t depth_at_fault_ = 0;
  std::string outer_member_, payload_member_;
  std::optional<std::int64_t> id_;
  std::optional<std::string> key_, cmd_, host_, bytes_;
  std::optional<std::int64_t> port_;
  bool has_payload_ = false, has_bytes_ = false, payload_object_ = false;
  bool spells_key_ = false;
};

// The run's key anywhere in an answer: in its bytes, or in a name or string of
// its JSON as read back, where an escape may spell it otherwise.
bool holds_key(const std::string& answer) {
  if (answer.find(kKey) != std::string::npos) return true;
  const std::function<bool(const shell::Json&)> in = [&](const shell::Json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>().find(kKey) != std::string::npos;
    if (v.is_object()) {
      for (const auto& member : v.items()) {
        if (member.key().find(kKey) != std::string::npos || in(member.value())) return true;
      }
    }
    if (v.is_array()) {
      for (const shell::Json& item : v) {
        if (in(item)) return true;
      }
    }
    return false;
  };
  return in(shell::Json::parse(answer, nullptr, false));
}

// {"id":<id>,"ok":true,"value":<any>} or {"id":<id>,"ok":false,"error":"<text>"},
// nothing more; gives whether it was ok.
bool check_shape(const std::string& answer, std::int64_t id) {
  const shell::Json a = shell::Json::parse(answer, nullptr, false);
  check(!a.is_discarded(), "the answer is JSON (and valid UTF-8)");
  check(a.is_object() && a.size() == 3, "the answer is an object of three members");
  check(a.contains("id") && a["id"].is_number_integer(), "the answer carries an integer id");
  check(a["id"].get<std::int64_t>() == id, "the answer carries the id of the message's outermost object");
  check(a.contains("ok") && a["ok"].is_boolean(), "the answer says ok or not");
  const bool ok = a["ok"].get<bool>();
  if (ok) {
    check(a.contains("value"), "an ok answer carries a value");
  } else {
    check(a.contains("error") && a["error"].is_string() && !a["error"].get_ref<const std::string&>().empty(),
          "a refusal carries an error text");
  }
  return ok;
}

}  // namespace

// tcp_ping's network side, so that no input resolves a name or opens a socket:
// what the command reads and answers around it stays the program's.
tovrel::support::Result<double, std::string> tovrel::commands::ping(std::string_view host, std::uint16_t port) {
  if (host.empty() || port == 0) return tovrel::support::err(std::string("connection refused (os error 111)"));
  return 1.25;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // get_username reads the environment alone when this is set.
  setenv("USERNAME", "fuzz", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  // The fake host notes every maximise toggle; one input's notes are enough.
  setup.host.toggled.clear();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view text = input;
  std::vector<std::string_view> addresses = {kPageAddress, kOtherAddress};
  if (const std::size_t line = input.find('\n'); line != std::string_view::npos) {
    addresses.push_back(input.substr(0, line));
    text = input.substr(line + 1);
  }
  const Deserved deserved = Reading(text).deserved();
  for (const std::string_view address : addresses) {
    const shell::BridgeCaller caller = caller_at(address);
    const bool page = is_page_address(address);
    const std::optional<std::string> answer = setup.endpoint.answer(text, caller);
    check(answer || !deserved.id, "an answer is owed and none came");
    check(!answer || deserved.id, "an answer came where none is owed");
    if (!answer) continue;
    const bool ok = check_shape(*answer, *deserved.id);
    check(deserved.spells_key || !holds_key(*answer), "no answer spells the run's key unless the message did");
    check(deserved.json || !ok, "text that is not JSON is never answered ok");
    check(!ok || page, "a page of another origin is never answered ok");
    check(!ok || deserved.keyed, "an ok answer only to a call with the run's key");
    check(ok || !page || !deserved.ok, "a keyed call of the embedded page that can succeed is answered ok");
    check(!ok || !deserved.refusal, deserved.refusal);
  }
  return 0;
}
