#include "support/glob.hpp"

#include <cstddef>

namespace tovrel::support {
namespace {

// Bytes that are not valid UTF-8 become values above the Unicode range, one per
// byte, so they never fall inside a class range written in the pattern.
constexpr char32_t kRawByteBase = 0x110000;

std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    bool valid = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (!valid) {
      out.push_back(kRawByteBase + b0);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern g;
  g.source_ = std::string(pattern);
  const std::vector<char32_t> p = decode_utf8(pattern);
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
          if (p[j] == U']' && !first) {
            closed = true;
            break;
          }
          first = false;
          const char32_t lo = p[j];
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
  return ti == tokens_.size();
}

}  // namespace tovrel::support
