/*
 * Checks GlobPattern, which compile builds from pattern text and which then matches whole texts,
 * case-sensitively. A * matches any run, ? matches one character, and bracket classes take ranges
 * and ! negation. ? and class ranges work on UTF-8 characters rather than bytes. compile reports a
 * malformed class as an error that quotes the pattern.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/glob.hpp"

using tovrel::support::GlobPattern;

TEST(Glob, MatchTable) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A ] right after [ or [! is a class member rather than the end, and a - first or last in a
  // class is literal. Inside a class, * and ? stand for themselves. The run of stars against forty
  // a's with no b must end as a mismatch.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*-view", "main-view", true},
      {"*-view", "main-view2", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "abcabc", true},
      {"a*b*c", "acb", false},
      {"a**b", "ab", true},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"m??n", "main", true},
      {"?", "\xd0\xb9", true},  // one Cyrillic letter, two bytes
      {"??", "\xd0\xb9", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "B", false},
      {"[a-z]", "q", true},
      {"[a-z]", "Q", false},
      {"[a-z]", "-", false},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[!x]", "y", true},
      {"[!x]", "x", false},
      {"[!x]", "", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "bx", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[*]", "*", true},
      {"[*]", "a", false},
      {"[?]", "?", true},
      {"a]", "a]", true},
      {"win[0-9]", "win7", true},
      {"win[0-9]", "win", false},
      {"win[0-9]", "win10", false},
      {"[\xd0\xb0-\xd1\x8f]", "\xd0\xb9", true},  // а-я holds й
      {"\xff", "\xff", true},                       // a stray byte matches itself
      {"\xff", "\xfe", false},
  };
  for (const Case& k : cases) {
    auto g = GlobPattern::compile(k.pattern);
    ASSERT_TRUE(g.ok()) << k.pattern << ": " << g.error();
    EXPECT_EQ(g->matches(k.text), k.match) << "pattern \"" << k.pattern << "\" text \"" << k.text << "\"";
    EXPECT_EQ(g->source(), k.pattern);
  }
}

TEST(Glob, MalformedPatternsAreErrors) {
  // [] and [!] fail because their ] is taken as a member, which leaves the class open, as "[]]"
  // matching "]" shows. [z-a] fails as a reversed range.
  for (const char* p : {"[", "[a-", "[!", "[]", "[!]", "main[", "[abc", "[a-b", "[z-a]", "x[9-0]"}) {
    auto g = GlobPattern::compile(p);
    ASSERT_FALSE(g.ok()) << p;
    EXPECT_NE(g.error().find(std::string("\"") + p + "\""), std::string::npos) << g.error();
  }
  // The position counts from the opening bracket, here character 0.
  EXPECT_NE(GlobPattern::compile("[a-").error().find("unterminated character class at character 0"),
            std::string::npos);
  EXPECT_NE(GlobPattern::compile("x[9-0]").error().find("reversed range"), std::string::npos);
}

TEST(Glob, DefaultPatternMatchesOnlyTheEmptyText) {
  const GlobPattern g;
  EXPECT_TRUE(g.matches(""));
  EXPECT_FALSE(g.matches("main"));
}
