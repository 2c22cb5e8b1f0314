/*
 * Checks how CommandDispatcher routes calls by name and what the page gets back. Only names that
 * match byte for byte are answered, through both operator() and call_once. The not-found text
 * repeats the name exactly as it was called. The rest pins the argument-error texts that tcp_ping
 * returns for each malformed payload, including a bytes payload. Every call is built with
 * make_call around an Answers collector, and each test reads how many answers arrived and what
 * they hold.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "shell/core/args.hpp"
#include "support.hpp"

using testing_support::Answers;
using testing_support::make_call;
using tovrel::CommandDispatcher;
using tovrel::shell::Bytes;
using tovrel::shell::Json;
using tovrel::shell::Payload;

// Each name is run twice, once through operator() and once through call_once, and both paths must
// agree. A handled name gives exactly one answer. An unhandled one gives none and leaves the
// resolver unanswered, so the caller can still send its own not-found reply.
TEST(Dispatcher, MatchesNamesByteForByteAndLeavesOthersUnanswered) {
  struct Case {
    std::string name;
    bool handled;
  };
  // The embedded-zero case is built with an explicit length of 9, so the string keeps its trailing
  // zero byte; it must not match tcp_ping.
  const Case cases[] = {
      {"get_username", true},
      {"tcp_ping", true},  // answered with its argument error: the payload is empty
      {"Get_username", false},
      {"get_username ", false},
      {" get_username", false},
      {"tcp_ping1", false},
      {"TCP_PING", false},
      {std::string("tcp_ping\0", 9), false},
      {"plugin:app|version", false},
      {"", false},
  };
  const CommandDispatcher dispatch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool once : {false, true}) {
      Answers answers;
      auto call = make_call(c.name, "{}", answers);
      // The call is moved into the dispatcher, so this copy of the resolver is the only view left.
      // The test relies on the copy seeing an answer given through the moved call.
      auto shell_handle = call.resolver;  // what the shell keeps for the not-found answer
      const bool handled = once ? dispatch.call_once(std::move(call)) : dispatch(std::move(call));
      EXPECT_EQ(handled, c.handled);
      EXPECT_EQ(answers.list.size(), c.handled ? 1u : 0u);
      EXPECT_EQ(shell_handle.answered(), c.handled);
    }
  }
}

TEST(Dispatcher, NotFoundTextNamesTheCommandAsCalled) {
  EXPECT_EQ(tovrel::shell::command_not_found("Get_username"), "Command Get_username not found");
  EXPECT_EQ(tovrel::shell::command_not_found("tcp_ping1"), "Command tcp_ping1 not found");
}

// The argument errors the page receives from tcp_ping. None of these reaches the
// network: every one fails before resolution.
TEST(TcpPingArguments, ErrorsNameTheArgumentAndTheMismatch) {
  // Each expected text is the argument prefix followed by the reader's own message.
  const std::string host_err = "invalid args `host` for command `tcp_ping`: ";
  const std::string port_err = "invalid args `port` for command `tcp_ping`: ";
  struct Case {
    const char* payload;
    std::string error;
  };
  // Host is checked before port. A payload that is not an object, or that lacks a lowercase host
  // key, reports host even when port is wrong too. For example, {"port": 443} gives the
  // missing-host text.
  const Case cases[] = {
      {R"({})", host_err + "command tcp_ping missing required key host"},
      {R"({"port": 443})", host_err + "command tcp_ping missing required key host"},
      {R"({"Host": "127.0.0.1", "port": 443})", host_err + "command tcp_ping missing required key host"},
      {R"([])", host_err + "command tcp_ping missing required key host"},
      {R"("127.0.0.1:443")", host_err + "command tcp_ping missing required key host"},
      {R"(null)", host_err + "command tcp_ping missing required key host"},
      {R"({"host": null, "port": 443})", host_err + "invalid type: null, expected a string"},
      {R"({"host": 127, "port": 443})", host_err + "invalid type: integer `127`, expected a string"},
      {R"({"host": true})", host_err + "invalid type: boolean `true`, expected a string"},
      {R"({"host": {"name": "x"}})", host_err + "invalid type: map, expected a string"},
      {R"({"host": ["x"]})", host_err + "invalid type: sequence, expected a string"},
      {R"({"host": "127.0.0.1"})", port_err + "command tcp_ping missing required key port"},
      {R"({"host": "127.0.0.1", "port": 65536})", port_err + "invalid value: integer `65536`, expected u16"},
      {R"({"host": "127.0.0.1", "port": -1})", port_err + "invalid value: integer `-1`, expected u16"},
      {R"({"host": "127.0.0.1", "port": 443.5})", port_err + "invalid type: floating point `443.5`, expected u16"},
      {R"({"host": "127.0.0.1", "port": 443.0})", port_err + "invalid type: floating point `443.0`, expected u16"},
      {R"({"host": "127.0.0.1", "port": 4.43e2})", port_err + "invalid type: floating point `443.0`, expected u16"},
      {R"({"host": "127.0.0.1", "port": "443"})", port_err + "invalid type: string \"443\", expected u16"},
      {R"({"host": "127.0.0.1", "port": [443]})", port_err + "invalid type: sequence, expected u16"},
      {R"({"host": "127.0.0.1", "port": null})", port_err + "invalid type: null, expected u16"},
      // Beyond 64 bits the JSON reader holds the number as floating point.
      {R"({"host": "127.0.0.1", "port": 18446744073709551616})",
       port_err + "invalid type: floating point `1.8446744073709552e+19`, expected u16"},
      {R"({"host": "127.0.0.1", "port": 18446744073709551615})",
       port_err + "invalid value: integer `18446744073709551615`, expected u16"},
  };
  // 443.0 and 4.43e2 are both rejected as floating point, so an integral float is not accepted as
  // a u16. 2^64 - 1 is still read as an out-of-range integer, while 2^64 no longer fits and
  // arrives as floating point.
  const CommandDispatcher dispatch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Answers answers;
    // The dispatcher reports the call as handled even though the answer it sent is an error.
    EXPECT_TRUE(dispatch(make_call("tcp_ping", c.payload, answers)));
    ASSERT_EQ(answers.list.size(), 1u);
    EXPECT_FALSE(answers.list[0].ok);
    // The error is compared as a JSON string value.
    EXPECT_EQ(answers.list[0].value, Json(c.error));
  }
}

TEST(TcpPingArguments, ABytesPayloadIsAnErrorForHost) {
  Answers answers;
  // The bytes are '{' and '}', but a bytes payload is never read as JSON, so the first key looked
  // up, host, fails.
  EXPECT_TRUE(CommandDispatcher{}(make_call("tcp_ping", Payload(Bytes{'{', '}'}), answers)));
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_FALSE(answers.list[0].ok);
  EXPECT_EQ(answers.list[0].value,
            "invalid args `host` for command `tcp_ping`: command tcp_ping expected a value for key host but "
            "the IPC call used a bytes payload");
}
