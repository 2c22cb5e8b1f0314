#include <gtest/gtest.h>

#include "shell/core/page_origin.hpp"

using tovrel::shell::is_embedded_page;
using tovrel::shell::profile_folder;

TEST(ProfileFolder, FollowsTheDataHomeRules) {
#ifdef _WIN32
  GTEST_SKIP() << "the data-home rules are the Linux shell's";
#endif
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"/data", "/home/u", std::filesystem::path("/data/app.tovrel.voice")},
      {nullptr, "/home/u", std::filesystem::path("/home/u/.local/share/app.tovrel.voice")},
      {"", "/home/u", std::filesystem::path("/home/u/.local/share/app.tovrel.voice")},
      {"relative/dir", "/home/u", std::filesystem::path("/home/u/.local/share/app.tovrel.voice")},
      {nullptr, nullptr, std::nullopt},
      {"", "", std::nullopt},
      {"relative", "also-relative", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.home ? c.home : "(unset)"));
    EXPECT_EQ(profile_folder(c.xdg, c.home, "app.tovrel.voice"), c.expected);
  }
}

TEST(PageOrigin, OnlyTheEmbeddedPageIsLocal) {
  EXPECT_TRUE(is_embedded_page("tovrel", "voice.localhost"));
  EXPECT_FALSE(is_embedded_page("http", "voice.localhost"));
  EXPECT_FALSE(is_embedded_page("tovrel", "other.localhost"));
  EXPECT_FALSE(is_embedded_page("tovrel", "voice.localhost.example.com"));
  EXPECT_FALSE(is_embedded_page("tovrel", ""));
}
