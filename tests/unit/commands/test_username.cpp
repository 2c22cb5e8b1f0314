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

  env.unset();
  EXPECT_EQ(ask(), Json("аноним"));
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
  for (const char* bad : {"ivan\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xD0"}) {
    SCOPED_TRACE(bad);
    env.set_raw(bad);
    EXPECT_EQ(ask(), Json("аноним"));
  }
#endif
}

TEST(GetUsername, IgnoresItsArguments) {
  EnvGuard env("USERNAME");
  env.set("ivan");
  EXPECT_EQ(ask(Payload(Json::parse(R"({"host": 1, "name": "other"})"))), Json("ivan"));
  EXPECT_EQ(ask(Payload(Json::parse("[1, 2]"))), Json("ivan"));
  EXPECT_EQ(ask(Payload(Bytes{1, 2, 3})), Json("ivan"));
}
