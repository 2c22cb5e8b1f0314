/*
 * Checks parse_version against semantic-version text: three dot-separated numbers, each held as a
 * 64-bit unsigned value, with optional -pre-release and +build parts. to_string must give back the
 * exact input text.
 */
#include <gtest/gtest.h>

#include "support/semver.hpp"

using tovrel::support::parse_version;

TEST(Semver, AcceptsValidVersions) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value, so it still parses as a major
  // number.
  const Case cases[] = {
      {"0.1.0", 0, 1, 0, "", ""},
      {"1.2.3", 1, 2, 3, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+001", 1, 0, 0, "", "001"},  // build identifiers may have leading zeros
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_version(c.text);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(Semver, RefusesInvalidVersions) {
  // The parser refuses leading zeros in numbers or in numeric pre-release identifiers, empty
  // identifiers, an empty part after - or +, surrounding whitespace, a v prefix, an underscore,
  // and a value one past the 64-bit limit.
  const char* cases[] = {
      "",        "0.1",          "0",        "0.1.0.0",        "01.1.0",     "0.01.0",
      "0.1.00",  "v0.1.0",       " 0.1.0",   "0.1.0 ",         "0.1.0-",     "0.1.0+",
      "0.1.0-a..b", "0.1.0-01",  "0.1.0-a_b", "0.1.0+a..b",    "a.b.c",      "0..1",
      "18446744073709551616.0.0", "1.0.0-alpha+", "1.-1.0",   "0.1.0\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto v = parse_version(text);
    EXPECT_FALSE(v.ok());
    if (!v.ok()) {
      EXPECT_FALSE(v.error().empty());
    }
  }
}

TEST(Semver, NamesTheNumberThatIsTooLarge) {
  EXPECT_EQ(parse_version("18446744073709551615.0.0")->major, 18446744073709551615u);
  // The minor part holds one past the 64-bit limit, and the message must name that part.
  auto v = parse_version("0.18446744073709551616.0");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "value of minor version number exceeds the largest 64-bit number");
}
