#pragma once
// Glob patterns for labels: "*" (any run, also empty), "?" (one character) and
// character classes "[abc]", "[a-z]", "[!x]" (a "]" right after "[" or "[!" is a
// member, a "-" first or last is a member). Every other character stands for
// itself; there is no escape character. A pattern matches a text only as a whole
// and case-sensitively. Characters are Unicode code points of UTF-8 text; a byte
// that is not part of valid UTF-8 counts as one character that only matches
// itself, "?", "*" or a negated class.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace tovrel::support {

class GlobPattern {
 public:
  // The empty pattern: matches only the empty text.
  GlobPattern() = default;

  // Refuses an unterminated class ("[", "[a-", "[!") and a reversed range
  // ("[z-a]"); the error names the pattern and the position.
  static Result<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view text) const;

  // The text the pattern was compiled from.
  const std::string& source() const { return source_; }

 private:
  struct Range {
    char32_t lo;
    char32_t hi;
  };
  enum class Kind : std::uint8_t { Char, AnyOne, AnyRun, Class };
  struct Token {
    Kind kind = Kind::Char;
    char32_t ch = 0;
    bool negated = false;
    std::vector<Range> ranges;
  };
  static bool token_matches(const Token& t, char32_t c);

  std::string source_;
  std::vector<Token> tokens_;
};

}  // namespace tovrel::support
