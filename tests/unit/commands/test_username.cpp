#include <gtest/gtest.h>

#include <string>

#include "commands/dispatcher.hpp"
#include "commands/get_username.hpp"
#include "commands/unicode.hpp"
#include "support.hpp"

using testing_support::Answers;
using testing_support::EnvGuard;
using testing_support::make_call;
using tovrel::CommandDispatcher;
using tovrel::shell::Bytes;
using tovrel::shell::Json;
using tovrel::shell::Payload;

namespace {

// Runs get_username through the dispatcher and gives its one answer.
Json ask(Payload payload = Payload(Json::object())) {
  Answers answers;
  EXPECT_TRUE(CommandDispatcher{}(make_call("get_username", std::move(payload), answers)));
  EXPECT_EQ(answers.list.size(), 1u);
  if (answers.list.empty()) return nullptr;
  EXPECT_TRUE(answers.list[0].ok);
  return answers.list[0].value;
}

}  // namespace

TEST(GetUsername, AnswersTheVariableAsItStandsOrTheFallback) {
  EnvGuard env("USERNAME");
  EnvGuard user("USER");
  user.unset();

  env.unset();
#ifdef _WIN32
  EXPECT_EQ(ask(), Json("аноним"));
#else
  // The account database always knows the user running the tests.
  EXPECT_EQ(ask(), Json(tovrel::commands::account_name().value_or("аноним")));
  ASSERT_TRUE(tovrel::commands::account_name().has_value());
#endif
  EXPECT_EQ(std::string(tovrel::commands::kAnonymousName).size(), 12u);

  env.set("");
  EXPECT_EQ(ask(), Json(""));

  const std::string long_name(300, 'n');  // longer than any first guess at a buffer
  for (const std::string& name : {std::string("ivan"), std::string(" Иван Петров "), std::string("李雷"),
                                  std::string("emoji 🎧"), long_name}) {
    SCOPED_TRACE(name);
    env.set(name);
    EXPECT_EQ(ask(), Json(name));
  }
}

TEST(GetUsername, ANameThatIsNotValidUnicodeGivesTheFallback) {
  EnvGuard env("USERNAME");
#ifdef _WIN32
  for (const std::wstring& bad : {std::wstring(L"ivan\xD800"), std::wstring(L"\xDC00ivan")}) {
    env.set_wide(bad);
    EXPECT_EQ(ask(), Json("аноним"));
  }
#else
  // Here the fallback is the next name in line, the one in USER.
  EnvGuard user("USER");
  user.set("ivan");
  for (const char* bad : {"ivan\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xD0"}) {
    SCOPED_TRACE(bad);
    env.set_raw(bad);
    EXPECT_EQ(ask(), Json("ivan"));
  }
#endif
}

#ifndef _WIN32
TEST(GetUsername, OnLinuxUserThenTheAccountStandInForAnUnsetUsername) {
  using tovrel::commands::username_from;
  struct Case {
    const char* username;  // null: unset
    const char* user;
    std::optional<std::string> account;
    std::optional<std::string> expected;  // nullopt: the page gets "аноним"
  };
  const Case cases[] = {
      {nullptr, "ivan", "root", "ivan"},
      {nullptr, nullptr, "petr", "petr"},
      {"Иван", "ivan", "petr", "Иван"},
      {"", "ivan", "petr", ""},  // set and empty stays as it is
      {nullptr, "", "petr", "petr"},
      {nullptr, "ivan\xFF", "petr", "petr"},
      {"\xD0", "ivan", "petr", "ivan"},
      {"\xD0", nullptr, "petr", "petr"},
      {nullptr, "Иван Петров", std::nullopt, "Иван Петров"},
      {nullptr, nullptr, std::nullopt, std::nullopt},
      {nullptr, nullptr, "", std::nullopt},
      {nullptr, "\xC0\xAF", "\xFF", std::nullopt},
      {"\xED\xA0\x80", "", "\xD0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::make_tuple(c.username ? c.username : "(unset)",
                                                        c.user ? c.user : "(unset)", c.account)));
    EXPECT_EQ(username_from(c.username, c.user, c.account), c.expected);
  }

  // The same order through the command itself.
  EnvGuard env("USERNAME");
  EnvGuard user("USER");
  env.unset();
  user.set("ivan");
  EXPECT_EQ(ask(), Json("ivan"));
}
#endif

TEST(GetUsername, IgnoresItsArguments) {
  EnvGuard env("USERNAME");
  env.set("ivan");
  EXPECT_EQ(ask(Payload(Json::parse(R"({"host": 1, "name": "other"})"))), Json("ivan"));
  EXPECT_EQ(ask(Payload(Json::parse("[1, 2]"))), Json("ivan"));
  EXPECT_EQ(ask(Payload(Bytes{1, 2, 3})), Json("ivan"));
}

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
    EXPECT_EQ(tovrel::commands::is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Utf16Conversion, PairsSurrogatesAndRefusesLoneOnes) {
  using tovrel::commands::utf16_to_utf8;
  EXPECT_EQ(utf16_to_utf8(u""), "");
  EXPECT_EQ(utf16_to_utf8(u"аноним"), "аноним");
  EXPECT_EQ(utf16_to_utf8(u"\U0001F3A7 x"), "\xF0\x9F\x8E\xA7 x");
  EXPECT_EQ(utf16_to_utf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
  for (const std::u16string& bad : {std::u16string{0xD800}, std::u16string{0xDC00, u'a'},
                                    std::u16string{u'a', 0xD83C, u'b'}, std::u16string{0xDFFF, 0xD800}}) {
    EXPECT_EQ(utf16_to_utf8(bad), std::nullopt);
  }
}
