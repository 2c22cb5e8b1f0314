/*
 * Checks read_arg<T>(call, name) on calls built by make_call from a command name, a payload and an
 * Answers sink. The result carries ok(), value() and error(). An unsigned 16-bit reader takes
 * every integer from 0 to 65535, "-0" included. Strings come back byte for byte. An empty argument
 * name is refused before the payload is read. An out-of-range integer for another width gives an
 * error that names the value and the expected kind.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "shell/core/args.hpp"
#include "calls.hpp"

using testing_support::Answers;
using testing_support::make_call;
using tovrel::shell::read_arg;

TEST(ArgReader, U16TakesEveryIntegerFromZeroTo65535) {
  struct Case {
    const char* payload;
    std::uint16_t value;
  };
  const Case cases[] = {
      {R"({"port": 0})", 0}, {R"({"port": -0})", 0}, {R"({"port": 443})", 443}, {R"({"port": 65535})", 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Answers answers;
    const auto call = make_call("cmd", c.payload, answers);
    const auto port = read_arg<std::uint16_t>(call, "port");
    ASSERT_TRUE(port.ok()) << port.error();
    EXPECT_EQ(port.value(), c.value);
  }
}

TEST(ArgReader, StringsAreTakenUnchanged) {
  // Covers an empty string, surrounding spaces, non-ASCII text, colons and a raw newline, none of
  // which may be trimmed or altered.
  for (const char* host : {"", " a b ", "сервер.рф", "::1", "line\nbreak"}) {
    SCOPED_TRACE(host);
    Answers answers;
    tovrel::shell::Json payload = {{"host", host}};
    // The payload is built as a Json object rather than text, so the newline and non-ASCII values
    // need no escaping in the test.
    const auto call = make_call("cmd", tovrel::shell::Payload(payload), answers);
    const auto value = read_arg<std::string>(call, "host");
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(value.value(), host);
  }
}

TEST(ArgReader, AnEmptyNameIsRefusedBeforeThePayloadIsLookedAt) {
  Answers answers;
  // The payload does hold a key "" with the value 1, so the refusal shows that the name is checked
  // before any lookup.
  const auto call = make_call("my_cmd", R"({"": 1})", answers);
  const auto value = read_arg<std::uint16_t>(call, "");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error(),
            "invalid args `` for command `my_cmd`: command my_cmd has an argument with no name with a "
            "non-optional value");
}

TEST(ArgReader, OtherIntegerWidthsNameTheirKind) {
  Answers answers;
  const auto call = make_call("c", R"({"n": 200, "m": -129})", answers);
  // 200 is above the i8 maximum of 127, and -129 is below its minimum of -128. -129 is also
  // negative, which fails for u64. The same -129 reads fine as int64, so only the target type
  // decides.
  EXPECT_EQ(read_arg<std::int8_t>(call, "n").error(),
            "invalid args `n` for command `c`: invalid value: integer `200`, expected i8");
  EXPECT_EQ(read_arg<std::int8_t>(call, "m").error(),
            "invalid args `m` for command `c`: invalid value: integer `-129`, expected i8");
  EXPECT_EQ(read_arg<std::uint64_t>(call, "m").error(),
            "invalid args `m` for command `c`: invalid value: integer `-129`, expected u64");
  EXPECT_EQ(read_arg<std::int64_t>(call, "m").value(), -129);
}
