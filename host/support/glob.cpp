/*
 * Compiles a pattern into tokens and matches text against them, both over code points from
 * decode_utf8_at. matches walks text and tokens together, keeping only the last star's positions
 * for backtracking; token_matches tests one non-star token against one code point.
 */
#include "support/glob.hpp"

#include <cstddef>

#include "support/unicode.hpp"

namespace tovrel::support {
namespace {

// Bytes that are not valid UTF-8 become values above the Unicode range, one per
// byte, so they never fall inside a class range written in the pattern.
constexpr char32_t kRawByteBase = 0x110000;

// Each invalid byte becomes a single value, so a stray byte 0xFF becomes 0x1100FF and still counts
// as one character.
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Sequence seq = decode_utf8_at(s, i);
    if (seq.valid) {
      out.push_back(seq.code_point);
      i += seq.length;
    } else {
      out.push_back(kRawByteBase + static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
  return out;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern g;
  g.source_ = std::string(pattern);
  const std::vector<char32_t> p = decode_utf8(pattern);
  // The position reported is an index into the decoded code points; for class errors it is that of
  // the opening bracket.
  auto failure = [&](std::size_t at, std::string_view what) {
    return err("invalid glob pattern \"" + std::string(pattern) + "\": " + std::string(what) +
               " at character " + std::to_string(at));
  };

  for (std::size_t i = 0; i < p.size(); ++i) {
    Token t;
    switch (p[i]) {
      case U'*':
        // A run of stars matches what one star matches.
        if (!g.tokens_.empty() && g.tokens_.back().kind == Kind::AnyRun) continue;
        t.kind = Kind::AnyRun;
        break;
      case U'?':
        t.kind = Kind::AnyOne;
        break;
      case U'[': {
        const std::size_t open = i;
        t.kind = Kind::Class;
        std::size_t j = i + 1;
        if (j < p.size() && p[j] == U'!') {
          t.negated = true;
          ++j;
        }
        bool closed = false;
        bool first = true;
        while (j < p.size()) {
          // A "]" as the first member is literal, so "[]a]" holds "]" and "a"; first turns false
          // after one member.
          if (p[j] == U']' && !first) {
            closed = true;
            break;
          }
          first = false;
          const char32_t lo = p[j];
          // A range needs a high end that is not "]", so in "[a-]" both "a" and "-" are single
          // members.
          if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
            const char32_t hi = p[j + 2];
            if (hi < lo) return failure(open, "reversed range in character class");
            t.ranges.push_back({lo, hi});
            j += 3;
          } else if (j + 2 == p.size() && p[j + 1] == U'-') {
            break;  // "[a-": the range never ends, nor does the class
          } else {
            t.ranges.push_back({lo, lo});
            ++j;
          }
        }
        if (!closed) return failure(open, "unterminated character class");
        // Leaves i on the closing bracket; the loop's ++i steps past it.
        i = j;
        break;
      }
      default:
        t.kind = Kind::Char;
        t.ch = p[i];
        break;
    }
    g.tokens_.push_back(std::move(t));
  }
  return g;
}

bool GlobPattern::token_matches(const Token& t, char32_t c) {
  switch (t.kind) {
    case Kind::Char:
      return t.ch == c;
    case Kind::AnyOne:
      return true;
    case Kind::Class: {
      bool in = false;
      for (const Range& r : t.ranges) {
        if (c >= r.lo && c <= r.hi) {
          in = true;
          break;
        }
      }
      // The inequality inverts membership for a negated class.
      return in != t.negated;
    }
    case Kind::AnyRun:
      break;
  }
  return false;
}

bool GlobPattern::matches(std::string_view text) const {
  const std::vector<char32_t> s = decode_utf8(text);
  // Every token but "*" takes exactly one character, so backtracking to the
  // most recent star is enough: linear in practice, never exponential.
  std::size_t ti = 0, si = 0;
  std::size_t star_t = tokens_.size(), star_s = 0;
  while (si < s.size()) {
    // A star first takes nothing; its token index and the text position are kept for retries.
    if (ti < tokens_.size() && tokens_[ti].kind == Kind::AnyRun) {
      star_t = ti++;
      star_s = si;
    } else if (ti < tokens_.size() && token_matches(tokens_[ti], s[si])) {
      ++ti;
      ++si;
    } else if (star_t != tokens_.size()) {
      ti = star_t + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Kind::AnyRun) ++ti;
  // Trailing stars have been skipped, so the text matches only if every token was used.
  return ti == tokens_.size();
}

}  // namespace tovrel::support
