/*
 * Checks that bind_bridge_script replaces the invoke-key and page-origin placeholders in a script
 * with escaped values, and that the first global bridge script, once bound, holds each value
 * exactly once. The local count helper counts matches for the second test.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/core/bridge_script.hpp"

using tovrel::shell::bind_bridge_script;
using tovrel::shell::global_bridge_scripts;
using tovrel::shell::kInvokeKeyPlaceholder;
using tovrel::shell::kPageOriginPlaceholder;

namespace {

// Counts non-overlapping matches: each search resumes just past the previous match, so "aa" occurs
// twice in "aaaa", not three times.
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

TEST(BridgeScript, EveryPlaceholderTakesItsValue) {
  struct Case {
    std::string script;
    std::string key;
    std::string origin;
    std::string expected;
  };
  // Copied into strings so that + can splice them into the scripts below.
  const std::string k(kInvokeKeyPlaceholder), o(kPageOriginPlaceholder);
  const Case cases[] = {
      {"a = '" + k + "'; b = '" + o + "'; c = '" + k + "';", "0f3a", "tovrel://voice.localhost",
       "a = '0f3a'; b = 'tovrel://voice.localhost'; c = '0f3a';"},
      {"no placeholder here", "0f3a", "x", "no placeholder here"},
      {"", "0f3a", "x", ""},
      {k + k, "ab", "x", "abab"},
      // A value never ends the quoted text it stands in, nor the line.
      {"'" + k + "'", "a'b\\c\n", "x", "'a\\x27b\\x5cc\\x0a'"},
      {"'" + o + "'", "k", "</script>\"", "'\\x3c/script\\x3e\\x22'"},
      {"'" + k + "'", "ключ", "x", "'\\xd0\\xba\\xd0\\xbb\\xd1\\x8e\\xd1\\x87'"},
      // What a value holds is not searched again for placeholders.
      {"'" + k + "'", o, "x", "'" + o + "'"},
  };
  for (const auto& c : cases) {
    // Puts the script of the case into any failure message, so a failing row can be told apart
    // from the others.
    SCOPED_TRACE(c.script);
    EXPECT_EQ(bind_bridge_script(c.script, c.key, c.origin), c.expected);
  }
}

// The 32-digit key and the origin stand in for real values; afterwards no placeholder may remain,
// and each value must appear exactly once.
TEST(BridgeScript, TheBridgeHoldsTheKeyAndTheOriginOnceEach) {
  const std::string bound = bind_bridge_script(global_bridge_scripts().front(), "00112233445566778899aabbccddeeff",
                                               "tovrel://voice.localhost");
  EXPECT_EQ(count(bound, kInvokeKeyPlaceholder), 0u);
  EXPECT_EQ(count(bound, kPageOriginPlaceholder), 0u);
  // The quotes in the searched text require each value to stand as a whole quoted literal, not
  // inside a longer string.
  EXPECT_EQ(count(bound, "'00112233445566778899aabbccddeeff'"), 1u);
  EXPECT_EQ(count(bound, "'tovrel://voice.localhost'"), 1u);
}
