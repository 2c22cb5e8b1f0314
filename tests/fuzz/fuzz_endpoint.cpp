// Arbitrary text as a message of the page's bridge, through the shell's end of
// it as the program sets it up: the real authority with the main window's
// access map, the built-in families over a fake window host, and the program's
// dispatcher. The same text comes once from the embedded page and once from a
// page of another origin. Every answer must be one text of the answer protocol
// under the message's own id; a call from elsewhere is never answered ok, and
// nor is a call of the embedded page without the run's key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "acl/access_map.hpp"
#include "acl/permission_tables.hpp"
#include "commands/dispatcher.hpp"
#include "commands/tcp_ping.hpp"
#include "shell/core/bridge_endpoint.hpp"
#include "shell/fake_host.hpp"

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

const shell::BridgeCaller kLocal{"main", "main", shell::CallOrigin::local_page("tovrel://voice.localhost/index.html")};
const shell::BridgeCaller kRemote{"main", "main", shell::CallOrigin::remote("https://example.org/")};

// The message as the host's JSON reader sees it, to know which id an answer
// must carry and whether the run's key came with it.
struct Expected {
  bool json = false;
  std::optional<std::int64_t> id;
  bool has_key = false;
};

Expected expected_of(std::string_view text) {
  Expected e;
  const shell::Json msg = shell::Json::parse(text.begin(), text.end(), nullptr, false);
  e.json = !msg.is_discarded();
  if (!e.json || !msg.is_object()) return e;
  const auto id = msg.find("id");
  if (id != msg.end() && id->is_number_integer()) {
    if (!id->is_number_unsigned()) {
      e.id = id->get<std::int64_t>();
    } else if (id->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      e.id = static_cast<std::int64_t>(id->get<std::uint64_t>());
    }
  }
  const auto key = msg.find("key");
  e.has_key = key != msg.end() && key->is_string() && key->get_ref<const std::string&>() == kKey;
  return e;
}

// {"id":<id>,"ok":true,"value":<any>} or {"id":<id>,"ok":false,"error":"<text>"},
// nothing more; gives whether it was ok. Without an id, the answer's own must be
// an integer that the text holds.
bool check_shape(const std::string& answer, std::optional<std::int64_t> id, std::string_view text) {
  const shell::Json a = shell::Json::parse(answer, nullptr, false);
  check(!a.is_discarded(), "the answer is JSON (and valid UTF-8)");
  check(a.is_object() && a.size() == 3, "the answer is an object of three members");
  check(a.contains("id") && a["id"].is_number_integer(), "the answer carries an integer id");
  if (id) {
    check(a["id"].get<std::int64_t>() == *id, "the answer carries the message's id");
  } else {
    check(text.find(a["id"].dump()) != std::string_view::npos, "the answer's id is one the text holds");
  }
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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Expected expected = expected_of(text);
  for (const shell::BridgeCaller* caller : {&kLocal, &kRemote}) {
    const std::optional<std::string> answer = setup.endpoint.answer(text, *caller);
    // Text the JSON reader refuses is answered where an id came before the fault,
    // and only with a refusal; a JSON message, exactly when it has an integer id.
    if (expected.json) check(answer.has_value() == expected.id.has_value(), "answered exactly when the message has an integer id");
    if (!answer) continue;
    const bool ok = check_shape(*answer, expected.id, text);
    check(expected.json || !ok, "text that is not JSON is never answered ok");
    check(!ok || caller->origin.local, "a page of another origin is never answered ok");
    check(!ok || expected.has_key, "an ok answer only to a call with the run's key");
  }
  return 0;
}
