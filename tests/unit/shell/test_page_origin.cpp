#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

// The page's own addresses, and addresses that miss its origin by a little:
// a check that compares only some of the origin, or a prefix of it, lets one
// of these through.
TEST(PageOrigin, OnlyTheEmbeddedPageIsLocal) {
  struct Case {
    std::string_view url;
    bool page;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"tovrel://voice.localhost", true},
      {"tovrel://voice.localhost/", true},
      {"tovrel://voice.localhost/index.html", true},
      {"tovrel://voice.localhost/index.html?lang=ru#call", true},
      {"tovrel://voice.localhost?x", true},
      {"tovrel://voice.localhost#x", true},
      {"tovrel://voice.localhost/a%20b/c.js", true},
      {"tovrel://voice.localhost//evil.example/", true},  // a path, on the page's own origin
      // Hosts that share part of its name.
      {"tovrel://voice.localhost.evil/", false},
      {"tovrel://voice.localhost.example.com", false},
      {"tovrel://evilvoice.localhost/", false},
      {"tovrel://a.voice.localhost/", false},
      {"tovrel://voice.localhos/", false},
      {"tovrel://other.localhost/", false},
      {"tovrel://voice.localhost./", false},
      {"tovrel://voice.localhost\\evil/", false},
      {"tovrel://voice.localhost\0.evil/"sv, false},
      {"tovrel:///", false},
      {"tovrel:///voice.localhost/", false},
      {"tovrel:voice.localhost", false},
      // Other schemes.
      {"tovrel-x://voice.localhost/", false},
      {"xtovrel://voice.localhost/", false},
      {"http://voice.localhost/", false},
      {"https://voice.localhost/", false},
      {"file://voice.localhost/", false},
      // Ports, even none written after the colon (the engine drops that one).
      {"tovrel://voice.localhost:0/", false},
      {"tovrel://voice.localhost:8080/", false},
      {"tovrel://voice.localhost:443", false},
      {"tovrel://voice.localhost:/", false},
      {"tovrel://voice.localhost:", false},
      // User info, even an empty one.
      {"tovrel://user@voice.localhost/", false},
      {"tovrel://user:pw@voice.localhost/", false},
      {"tovrel://@voice.localhost/", false},
      {"tovrel://:@voice.localhost/", false},
      {"tovrel://voice.localhost@evil.example/", false},
      {"tovrel://user@voice.localhost:8080/", false},
      // Another case: the engine lowercases scheme and host before the check
      // sees them, so these never stand for the page.
      {"TOVREL://voice.localhost/", false},
      {"tovrel://Voice.Localhost/", false},
      {"tovrel://VOICE.LOCALHOST/", false},
      // Percent-escapes the engine decodes before the check sees them.
      {"tovrel://voice%2Elocalhost/", false},
      {"tovrel://%76oice.localhost/", false},
      {"tovrel://voice.localhost%2F", false},
      {"tovrel%3A//voice.localhost/", false},
      // Not an address of the page at all.
      {"", false},
      {" tovrel://voice.localhost/", false},
      {"https://example.org/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    EXPECT_EQ(is_embedded_page(c.url), c.page);
  }
}
