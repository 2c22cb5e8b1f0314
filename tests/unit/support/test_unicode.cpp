/*
 * Checks the UTF helpers. is_valid_utf8 accepts only well-formed UTF-8. utf8_to_utf16 and
 * utf16_to_utf8 give std::nullopt for ill-formed input rather than a partial result. utf8_lossy
 * replaces invalid parts with U+FFFD. An embedded NUL is an ordinary character in every direction,
 * so those strings are built with explicit lengths.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "support/unicode.hpp"

TEST(Utf8Check, RefusesEveryIllFormedSequence) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Well-formed means shortest form, no surrogates and nothing above U+10FFFF. A sequence cut
  // short at the end of the text fails even after valid text.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xD0\xB0\xD0\xBD", true},          // "ан"
      {"\xE2\x82\xAC", true},              // U+20AC
      {"\xEF\xBF\xBF", true},              // U+FFFF
      {"\xF0\x9F\x8E\xA7", true},          // U+1F3A7
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF
      {std::string("a\0b", 3), true},      // NUL is a character
      {"\x80", false},                     // lone continuation byte
      {"\xC0\x80", false},                 // overlong NUL
      {"\xC1\xBF", false},                 // overlong
      {"\xE0\x9F\xBF", false},             // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},         // overlong four-byte form
      {"\xED\xA0\x80", false},             // U+D800, a surrogate
      {"\xED\xBF\xBF", false},             // U+DFFF
      {"\xF4\x90\x80\x80", false},         // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xD0", false},                     // cut short
      {"\xE2\x82", false},
      {"\xE2\x28\xA1", false},             // bad continuation
      {"ok\xF0\x9F\x8E", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(tovrel::support::is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Utf16Conversion, PairsSurrogatesAndRefusesLoneOnes) {
  using tovrel::support::utf16_to_utf8;
  EXPECT_EQ(utf16_to_utf8(u""), "");
  EXPECT_EQ(utf16_to_utf8(u"аноним"), "аноним");
  EXPECT_EQ(utf16_to_utf8(u"\U0001F3A7 x"), "\xF0\x9F\x8E\xA7 x");
  EXPECT_EQ(utf16_to_utf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
  // Each of these has an unpaired surrogate: a lone high or low one, a high one followed by a
  // non-surrogate, or a low one placed before a high one.
  for (const std::u16string& bad : {std::u16string{0xD800}, std::u16string{0xDC00, u'a'},
                                    std::u16string{u'a', 0xD83C, u'b'}, std::u16string{0xDFFF, 0xD800}}) {
    EXPECT_EQ(utf16_to_utf8(bad), std::nullopt);
  }
}

TEST(Utf16Conversion, FromUtf8TakesOnlyWellFormedText) {
  using tovrel::support::utf8_to_utf16;
  EXPECT_EQ(utf8_to_utf16(""), u"");
  EXPECT_EQ(utf8_to_utf16("аноним"), u"аноним");
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x8E\xA7 x"), u"\U0001F3A7 x");
  // The highest code point becomes a surrogate pair on the UTF-16 side.
  EXPECT_EQ(utf8_to_utf16("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
  EXPECT_EQ(utf8_to_utf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  for (const char* bad : {"\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\xF0\x9F\x8E"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad)));
    EXPECT_EQ(utf8_to_utf16(bad), std::nullopt);
  }
}

// Each invalid part becomes one U+FFFD, counted as the Encoding standard's
// decoder counts it; what follows it is read afresh.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidPart) {
  // In E2 28 A1, E2 expects a continuation byte but 0x28 is not one, so E2 alone becomes U+FFFD.
  // Then 0x28 is read again as "(", and A1 is a lone continuation byte. In the overlong and
  // surrogate cases the second byte is outside the range allowed after the lead byte, so each byte
  // becomes its own U+FFFD, giving four and three replacements.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xD0\xB0\xFF\xD0\xB0", "\xD0\xB0\xEF\xBF\xBD\xD0\xB0"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                       // cut short: one part
      {"\xE2\x28\xA1", "\xEF\xBF\xBD(\xEF\xBF\xBD"},      // the bad byte starts afresh
      {"\xF0\x8F\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(testing::PrintToString(in));
    EXPECT_EQ(tovrel::support::utf8_lossy(in), out);
  }
}
