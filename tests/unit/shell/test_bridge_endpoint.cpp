#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "shell/bridge_messages.hpp"
#include "shell/core/bridge_endpoint.hpp"
#include "shell/fake_host.hpp"

using tovrel::shell::BridgeCaller;
using tovrel::shell::BridgeEndpoint;
using tovrel::shell::BuiltinFamilies;
using tovrel::shell::CallOrigin;
using tovrel::shell::CommandAuthority;
using tovrel::shell::CommandCall;
using tovrel::shell::Json;
using tovrel::shell::Resolver;

namespace {

using testing_support::kBridgeKey;

std::string call(int id, const std::string& cmd, const std::string& payload = "{}") {
  return testing_support::bridge_message(R"("id":)" + std::to_string(id) + R"(,"cmd":")" + cmd + R"(","payload":)" +
                                         payload);
}

// An authority with no tables (built-in commands refused but the channel's
// fetch) and a handler with one command for each way a handler can end.
struct Endpoint : ::testing::Test {
  testing_support::FakeHost host;
  CommandAuthority authority;
  std::optional<Resolver> kept;
  BridgeEndpoint endpoint{kBridgeKey, authority,
                          [this](CommandCall c) {
                            if (c.name == "echo") {
                              c.resolver.resolve(std::get<Json>(c.payload));
                            } else if (c.name == "twice") {
                              c.resolver.resolve("first");
                              c.resolver.reject("second");
                            } else if (c.name == "silent") {
                            } else if (c.name == "kept") {
                              kept = c.resolver;
                            } else if (c.name == "throws") {
                              throw std::runtime_error("boom");
                            } else {
                              return false;
                            }
                            return true;
                          },
                          BuiltinFamilies({"Tovrel Voice", "0.1.0", "app.tovrel.voice"}, host)};
};

const BridgeCaller kLocal{"main", "main", CallOrigin::local_page("tovrel://voice.localhost/index.html")};
const BridgeCaller kRemote{"main", "main", CallOrigin::remote("https://example.org/")};

}  // namespace

TEST_F(Endpoint, AnswersEveryCallItCanName) {
  struct Case {
    std::string message;
    const BridgeCaller& caller;
    std::optional<std::string> answer;  // nullopt: nothing can be answered
  };
  const Case cases[] = {
      {"not json", kLocal, std::nullopt},
      {R"({"key":"x","cmd":"echo","payload":{}})", kLocal, std::nullopt},
      {R"({"key":"wrong","id":4,"cmd":"echo","payload":{}})", kLocal,
       R"({"id":4,"ok":false,"error":"invalid bridge key"})"},
      {call(1, "echo", R"({"a":[1,"</script>"]})"), kLocal, R"({"id":1,"ok":true,"value":{"a":[1,"</script>"]}})"},
      {call(2, "twice"), kLocal, R"({"id":2,"ok":true,"value":"first"})"},
      {call(3, "nope"), kLocal, R"({"id":3,"ok":false,"error":"Command nope not found"})"},
      {call(5, "silent"), kLocal, R"({"id":5,"ok":false,"error":"command silent returned without an answer"})"},
      {call(6, "kept"), kLocal, R"({"id":6,"ok":false,"error":"command kept returned without an answer"})"},
      {call(7, "throws"), kLocal, R"({"id":7,"ok":false,"error":"command throws failed: boom"})"},
      // The program's own commands only for the embedded page; the origin is
      // the caller's, whatever the message says.
      {call(8, "echo"), kRemote, R"({"id":8,"ok":false,"error":"Command echo not allowed by ACL"})"},
      {call(9, "nope"), kRemote, R"({"id":9,"ok":false,"error":"Command nope not allowed by ACL"})"},
      // A page of another origin holds no key: it is refused by the command's
      // name all the same, not by the key.
      {R"({"key":"","id":12,"cmd":"echo","payload":{}})", kRemote,
       R"({"id":12,"ok":false,"error":"Command echo not allowed by ACL"})"},
      // Built-in commands go to the families once the authority lets them by.
      {call(10, "plugin:__channel__|fetch"), kLocal,
       R"({"id":10,"ok":false,"error":"no channel is open to fetch data from"})"},
      {call(11, "plugin:window|title"), kLocal,
       R"({"id":11,"ok":false,"error":"Command plugin:window|title not allowed by ACL"})"},
      // Text the JSON reader refuses after the id has been read is still
      // answered under that id, so the page's promise does not wait forever.
      {call(13, "echo", R"("\ud800")"), kLocal, R"({"id":13,"ok":false,"error":"invalid bridge message: not JSON"})"},
      {call(14, "echo", R"("\ud800")"), kRemote, R"({"id":14,"ok":false,"error":"invalid bridge message: not JSON"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(endpoint.answer(c.message, c.caller), c.answer);
  }
}

TEST_F(Endpoint, AnAnswerAfterTheCallWasClosedReachesNobody) {
  ASSERT_TRUE(endpoint.answer(call(1, "kept"), kLocal).has_value());
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->answered());
  kept->resolve("late");  // must neither crash nor answer again
}
