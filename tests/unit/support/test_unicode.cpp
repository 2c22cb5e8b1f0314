#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/unicode.hpp"

TEST(Utf8Check, RefusesEveryIllFormedSequence) {
  struct Case {
    std::string bytes;
    bool valid;
  };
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
  for (const std::u16string& bad : {std::u16string{0xD800}, std::u16string{0xDC00, u'a'},
                                    std::u16string{u'a', 0xD83C, u'b'}, std::u16string{0xDFFF, 0xD800}}) {
    EXPECT_EQ(utf16_to_utf8(bad), std::nullopt);
  }
}
