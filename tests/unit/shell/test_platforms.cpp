#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/core/platforms.hpp"

using tovrel::shell::names_platform;
using tovrel::shell::platform_names;

TEST(Platforms, NamesAreTakenAsQtTakesThem) {
  struct Case {
    const char* value;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {}},
      {";;", {}},
      {"xcb", {"xcb"}},
      // Options after the name belong to the plugin.
      {"offscreen:x", {"offscreen"}},
      {"offscreen::a=b:c", {"offscreen"}},
      {"xcb:foo;offscreen:bar", {"xcb", "offscreen"}},
      {"wayland;xcb", {"wayland", "xcb"}},
      // Qt skips empty parts, so a leading colon still names the plugin, and
      // folds case.
      {":offscreen:x", {"offscreen"}},
      {"OffScreen;;XCB", {"offscreen", "xcb"}},
      {":;xcb:", {"xcb"}},
      // Blanks stay: Qt has no plugin " offscreen".
      {" offscreen", {" offscreen"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform_names(c.value), c.names) << '"' << c.value << '"';
}

TEST(Platforms, OffscreenIsNamedWithOrWithoutOptions) {
  for (const char* value : {"offscreen", "offscreen:x", "xcb;offscreen:a=b", "OFFSCREEN", ":offscreen"}) {
    EXPECT_TRUE(names_platform(value, "offscreen")) << value;
  }
  for (const char* value : {"", "xcb", "xcb:offscreen", "offscreenx", " offscreen", "wayland;xcb"}) {
    EXPECT_FALSE(names_platform(value, "offscreen")) << value;
  }
}
