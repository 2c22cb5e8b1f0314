// Arbitrary text as a bridge message: parsing never throws or crashes, and a
// message that parses goes through the argument reader as tcp_ping would read
// it, ending in a value or an error text every time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/core/args.hpp"
#include "shell/core/bridge_protocol.hpp"

namespace {

constexpr std::string_view kKey = "fuzzkey";

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

template <class T>
void read_and_check(const tovrel::shell::CommandCall& call, std::string_view key) {
  const auto v = tovrel::shell::read_arg<T>(call, key);
  if (v.ok()) return;
  const std::string want = "invalid args `" + std::string(key) + "` for command `" + call.name + "`: ";
  check(starts_with(v.error(), want) && v.error().size() > want.size(), "argument error text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = tovrel::shell::parse_bridge_message(text, kKey);
  if (!parsed.ok()) {
    check(!parsed.error().message.empty(), "refusal without a message");
    if (parsed.error().id) {
      // A refusal that can be answered makes an answer the page can read.
      const auto answer = tovrel::shell::Json::parse(
          tovrel::shell::format_bridge_answer(*parsed.error().id, false, parsed.error().message), nullptr, false);
      check(answer.is_object() && answer["id"] == *parsed.error().id, "refusal answer");
    }
    return 0;
  }

  tovrel::shell::CommandCall call;
  call.name = parsed->command;
  call.payload = parsed->payload;
  read_and_check<std::string>(call, "host");
  read_and_check<std::uint16_t>(call, "port");

  // Echoing the payload back is an answer the page can read.
  if (const auto* json = std::get_if<tovrel::shell::Json>(&parsed->payload)) {
    const auto answer = tovrel::shell::Json::parse(tovrel::shell::format_bridge_answer(parsed->id, true, *json),
                                                   nullptr, false);
    check(answer.is_object() && answer["id"] == parsed->id, "echo answer");
  }
  return 0;
}
