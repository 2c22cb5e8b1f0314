/*
 * Tests get_username through the dispatcher while USERNAME and USER are controlled by EnvGuard,
 * which puts both back after each test. The command answers USERNAME as it stands, even when it is
 * empty. When USERNAME is unset or not valid Unicode, Windows answers a fixed fallback name. Other
 * systems try USER next and then the account database name, and that order is also tested directly
 * through username_from. Arguments of any kind are ignored.
 */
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
  // Expects exactly one successful answer; when none arrives, JSON null is returned so the
  // comparison also fails.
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
  // USER is cleared as well, so the unset case below cannot fall back to it.
  user.unset();

  // With both variables unset, Windows answers the fallback, and other systems answer the account
  // name.
  env.unset();
#ifdef _WIN32
  EXPECT_EQ(ask(), Json("аноним"));
#else
  // The account database always knows the user running the tests.
  EXPECT_EQ(ask(), Json(tovrel::commands::account_name().value_or("аноним")));
  // This ensures the value_or above did not hide a missing account name behind the fallback.
  ASSERT_TRUE(tovrel::commands::account_name().has_value());
#endif
  // The fallback constant is pinned by its UTF-8 byte length, 12.
  EXPECT_EQ(std::string(tovrel::commands::kAnonymousName).size(), 12u);

  // A USERNAME that is set but empty is answered as an empty string, not replaced.
  env.set("");
  EXPECT_EQ(ask(), Json(""));

  const std::string long_name(300, 'n');  // longer than any first guess at a buffer
  for (const std::string& name : {std::string("ivan"), std::string(" Иван Петров "), std::string("李雷"),
                                  std::string("emoji 🎧"), long_name}) {
    SCOPED_TRACE(name);
    env.set(name);
    // Spaces, non-Latin letters, an emoji and a 300-byte name all come back unchanged.
    EXPECT_EQ(ask(), Json(name));
  }
}

TEST(GetUsername, ANameThatIsNotValidUnicodeGivesTheFallback) {
  EnvGuard env("USERNAME");
#ifdef _WIN32
  // Unpaired surrogates, a lone high one at the end and a lone low one at the start, have no UTF-8
  // form.
  for (const std::wstring& bad : {std::wstring(L"ivan\xD800"), std::wstring(L"\xDC00ivan")}) {
    env.set_wide(bad);
    EXPECT_EQ(ask(), Json("аноним"));
  }
#else
  // Here the fallback is the next name in line, the one in USER.
  EnvGuard user("USER");
  user.set("ivan");
  // Each byte string here fails UTF-8 validation in a different way.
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
  // username_from takes the first valid UTF-8 value among USERNAME, USER and the account name.
  // USERNAME counts even when it is empty, but an empty USER or account name is skipped. For
  // example, an unset USERNAME, an empty USER and the account "petr" give "petr".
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
    // nullopt means none of the three qualified.
    EXPECT_EQ(username_from(c.username, c.user, c.account), c.expected);
  }

  // The same order through the command itself.
  EnvGuard env("USERNAME");
  EnvGuard user("USER");
  env.unset();
  user.set("ivan");
  // Unset USERNAME with USER set gives USER through the command too.
  EXPECT_EQ(ask(), Json("ivan"));
}
#endif

TEST(GetUsername, IgnoresItsArguments) {
  EnvGuard env("USERNAME");
  env.set("ivan");
  // Object, array and bytes payloads all get the same answer as an empty object.
  EXPECT_EQ(ask(Payload(Json::parse(R"({"host": 1, "name": "other"})"))), Json("ivan"));
  EXPECT_EQ(ask(Payload(Json::parse("[1, 2]"))), Json("ivan"));
  EXPECT_EQ(ask(Payload(Bytes{1, 2, 3})), Json("ivan"));
}
