/*
 * Exercises BuiltinFamilies, which answers "plugin:<family>|<command>" calls from built-in command
 * families, against a FakeHost, and tests the shell::paths functions directly in Posix and Windows
 * styles. Each fixture test gets a fresh host and dispatcher. The helpers ask, ok and error send a
 * call with "main" as both caller labels; ok and error record a failure when the outcome is the
 * wrong kind. BadArgumentsNeverCrash walks every command in the ACL family tables with malformed
 * payloads and checks that each call resolves exactly once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "acl/permission_tables.hpp"
#include "shell/core/families.hpp"
#include "shell/fake_host.hpp"

using namespace tovrel;
using shell::BuiltinFamilies;
using shell::Json;
using shell::PathStyle;
using shell::Payload;
using testing_support::FakeHost;

namespace {

// host is declared before families, so it is constructed first and already exists when families is
// built from it. Swapping the two fields would hand the dispatcher an unconstructed host.
struct Families : ::testing::Test {
  FakeHost host;
  BuiltinFamilies families{shell::AppFacts{"Tovrel Voice", "0.1.0", "app.tovrel.voice"}, host};

  // With no payload, an empty JSON object is sent.
  support::Result<Json> ask(std::string_view command, Payload payload = Json::object()) {
    return families.answer(command, payload, "main", "main");
  }
  // On failure this returns a null Json after recording it, so the comparison that follows fails
  // cleanly instead of dereferencing an error result.
  Json ok(std::string_view command, Payload payload = Json::object()) {
    auto r = ask(command, std::move(payload));
    EXPECT_TRUE(r.ok()) << command << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : Json();
  }
  // Returns an empty string when the call unexpectedly succeeds, so the caller's EXPECT_EQ also
  // fails.
  std::string error(std::string_view command, Payload payload = Json::object()) {
    auto r = ask(command, std::move(payload));
    EXPECT_FALSE(r.ok()) << command << " answered " << (r.ok() ? r->dump() : "");
    return r.ok() ? std::string() : r.error();
  }
};

}  // namespace

// No tray family is registered, so a tray command gets the same "not found" answer as a family
// that does not exist at all.
TEST_F(Families, RegisteredInOrderWithoutTray) {
  const std::vector<std::string_view> expected = {"path",      "event", "window", "webview",    "app",
                                                  "resources", "image", "menu",   "__channel__"};
  EXPECT_EQ(families.registered(), expected);
  EXPECT_FALSE(families.has_family("tray"));
  EXPECT_EQ(error("plugin:tray|new"), "plugin tray not found");
  EXPECT_EQ(error("plugin:nothing|x"), "plugin nothing not found");
}

// These answers come from the AppFacts given to the fixture. bundle_type has no value, so it
// answers null rather than an error.
TEST_F(Families, AppAnswersFromTheManifest) {
  EXPECT_EQ(ok("plugin:app|name"), "Tovrel Voice");
  EXPECT_EQ(ok("plugin:app|version"), "0.1.0");
  EXPECT_EQ(ok("plugin:app|identifier"), "app.tovrel.voice");
  EXPECT_EQ(ok("plugin:app|shell_version"), std::string(shell::kShellVersion));
  EXPECT_EQ(ok("plugin:app|bundle_type"), Json(nullptr));
  EXPECT_EQ(ok("plugin:app|supports_multiple_windows"), Json(false));
}

// This test builds its own host and dispatcher from an AppManifest. Version {1,2,3,"",""} is
// written as "1.2.3": the two empty trailing fields add nothing to the text.
TEST_F(Families, AppFactsComeFromTheManifestRecords) {
  shell::AppManifest m;
  m.package_info.name = "Name";
  m.package_info.version = support::Version{1, 2, 3, "", ""};
  m.config.identifier = "id.x";
  FakeHost h;
  BuiltinFamilies f(m, h);
  EXPECT_EQ(*f.answer("plugin:app|name", Json::object(), "main", "main"), "Name");
  EXPECT_EQ(*f.answer("plugin:app|version", Json::object(), "main", "main"), "1.2.3");
  EXPECT_EQ(*f.answer("plugin:app|identifier", Json::object(), "main", "main"), "id.x");
}

// With no label, or with "main", the title comes from the caller's own window. Either way the
// answer is the same.
TEST_F(Families, WindowAnswers) {
  EXPECT_EQ(ok("plugin:window|title"), "Tovrel Voice");
  EXPECT_EQ(ok("plugin:window|title", Json{{"label", "main"}}), "Tovrel Voice");
  EXPECT_EQ(ok("plugin:window|inner_size"), (Json{{"width", 1180}, {"height", 760}}));
  EXPECT_EQ(ok("plugin:window|outer_size"), (Json{{"width", 1182}, {"height", 790}}));
  EXPECT_EQ(ok("plugin:window|inner_position"), (Json{{"x", 371}, {"y", 190}}));
  EXPECT_EQ(ok("plugin:window|outer_position"), (Json{{"x", 370}, {"y", 160}}));
  EXPECT_EQ(ok("plugin:window|is_maximized"), Json(true));
  EXPECT_EQ(ok("plugin:window|is_visible"), Json(true));
  EXPECT_EQ(ok("plugin:window|is_fullscreen"), Json(false));
  EXPECT_EQ(ok("plugin:window|is_always_on_top"), Json(false));
  EXPECT_EQ(ok("plugin:window|scale_factor"), Json(1.5));
  EXPECT_EQ(ok("plugin:window|theme"), "dark");
  EXPECT_EQ(ok("plugin:window|cursor_position"), (Json{{"x", 5}, {"y", 6}}));
  EXPECT_EQ(ok("plugin:window|get_all_windows"), Json::array({"main"}));
  const Json dp1 = {{"name", "DP-1"},
                    {"size", {{"width", 1920}, {"height", 1080}}},
                    {"position", {{"x", 0}, {"y", 0}}},
                    {"scaleFactor", 1.0}};
  EXPECT_EQ(ok("plugin:window|current_monitor"), dp1);
  EXPECT_EQ(ok("plugin:window|primary_monitor"), dp1);
  // Two monitors are reported; the second has a null name.
  const Json all = ok("plugin:window|available_monitors");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["name"], Json(nullptr));
  // A point at x=2000 lies past DP-1, which spans 1920 pixels from 0, so another monitor answers.
  // (1919,1079) is the last point inside DP-1. (-1,0) lies on no monitor, which gives null, not an
  // error.
  EXPECT_EQ(ok("plugin:window|monitor_from_point", Json{{"x", 2000}, {"y", 10.5}})["scaleFactor"], 2.0);
  EXPECT_EQ(ok("plugin:window|monitor_from_point", Json{{"x", 1919}, {"y", 1079}})["name"], "DP-1");
  EXPECT_EQ(ok("plugin:window|monitor_from_point", Json{{"x", -1}, {"y", 0}}), Json(nullptr));

  // The toggle answers null and leaves its effect on the host, which records the label it was
  // asked to toggle.
  EXPECT_EQ(ok("plugin:window|internal_toggle_maximize"), Json(nullptr));
  EXPECT_EQ(host.toggled, std::vector<std::string>{"main"});
}

// Webviews are looked up by label just as windows are; an unknown label is an error naming it.
TEST_F(Families, WebviewAnswers) {
  EXPECT_EQ(ok("plugin:webview|get_all_webviews"),
            Json::array({Json{{"windowLabel", "main"}, {"label", "main"}}}));
  EXPECT_EQ(ok("plugin:webview|webview_size"), (Json{{"width", 1180}, {"height", 760}}));
  EXPECT_EQ(ok("plugin:webview|webview_position", Json{{"label", "main"}}), (Json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(error("plugin:webview|webview_size", Json{{"label", "other"}}), "webview \"other\" not found");
}

// Labels are matched exactly, so "Main" is not "main". The failed lookup comes before any host
// action, which is why toggled stays empty.
TEST_F(Families, UnknownLabelsAndTheCallersDefault) {
  EXPECT_EQ(error("plugin:window|title", Json{{"label", "Main"}}), "window \"Main\" not found");
  EXPECT_EQ(error("plugin:window|internal_toggle_maximize", Json{{"label", "x"}}), "window \"x\" not found");
  EXPECT_TRUE(host.toggled.empty());
  // A null label is the caller's window.
  EXPECT_EQ(ok("plugin:window|title", Json{{"label", nullptr}}), "Tovrel Voice");
  // A caller that is no window of this shell.
  EXPECT_EQ(families.answer("plugin:window|title", Json::object(), "gone", "gone").error(),
            "window \"gone\" not found");
}

// Commands of a registered family that it does not implement, including the malformed
// "plugin:window|" and "plugin:window", echo the whole command string in the error.
TEST_F(Families, UnsupportedCommandsNameThemselves) {
  for (const char* c : {"plugin:menu|new", "plugin:window|set_title", "plugin:window|close",
                        "plugin:window|activity_name", "plugin:event|listen", "plugin:image|new",
                        "plugin:resources|close", "plugin:path|resolve_directory", "plugin:app|app_hide",
                        "plugin:webview|internal_toggle_devtools", "plugin:window|", "plugin:window"}) {
    EXPECT_EQ(error(c), "command " + std::string(c) + " is not supported by this shell");
  }
  // The channel family's fetch has its own message. A name without the "plugin:" prefix is
  // reported as not built in.
  EXPECT_EQ(error("plugin:__channel__|fetch"), "no channel is open to fetch data from");
  EXPECT_EQ(error("get_username"), "command get_username is not a built-in command");
}

// Argument errors follow the form "invalid args `<key>` for command `<name>`: <reason>". The
// reason names the JSON type and shows the value that was given.
TEST_F(Families, ArgumentErrors) {
  EXPECT_EQ(error("plugin:path|basename"),
            "invalid args `path` for command `basename`: command basename missing required key path");
  EXPECT_EQ(error("plugin:path|basename", Json{{"path", 5}}),
            "invalid args `path` for command `basename`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error("plugin:path|basename", Json{{"path", "a"}, {"ext", true}}),
            "invalid args `ext` for command `basename`: invalid type: boolean `true`, expected a string");
  // A wrong element inside an array is reported against the whole key, here paths.
  EXPECT_EQ(error("plugin:path|join", Json{{"paths", {"a", 1.5}}}),
            "invalid args `paths` for command `join`: invalid type: floating point `1.5`, expected a string");
  // A bytes payload has no named keys, so the first key the command reads, label, cannot be found.
  EXPECT_EQ(error("plugin:window|title", Payload(shell::Bytes{1, 2})),
            "invalid args `label` for command `title`: command title expected a value for key label but "
            "the IPC call used a bytes payload");
  // A numeric string is not converted to a number.
  EXPECT_EQ(error("plugin:window|monitor_from_point", Json{{"x", "1"}, {"y", 1}}),
            "invalid args `x` for command `monitor_from_point`: invalid type: string \"1\", expected a number");
}

// Every command of every table, with payloads of every odd shape: each call gets
// exactly one answer and nothing throws.
TEST_F(Families, BadArgumentsNeverCrash) {
  // The payloads cover non-object JSON, keys of the wrong type, null keys, doubles near the
  // limits, invalid UTF-8 bytes, and both empty and non-empty byte payloads.
  const std::vector<Payload> payloads = {
      Json(nullptr), Json::object(), Json::array({1, 2}), Json("text"), Json(3), Json(-1.5), Json(true),
      Json{{"label", 7}}, Json{{"label", Json::array()}}, Json{{"path", nullptr}}, Json{{"paths", "a"}},
      Json{{"paths", Json::array({Json::object()})}}, Json{{"x", nullptr}, {"y", "z"}},
      Json{{"x", 1e308}, {"y", -1e308}}, Json{{"path", std::string("\xff\xfe", 2)}},
      Payload(shell::Bytes{}), Payload(shell::Bytes{0, 255}),
  };
  // Unknown and malformed commands are listed first. Then every family and command pair from the
  // ACL tables is turned into its access key.
  std::vector<std::string> commands = {"plugin:__channel__|fetch", "plugin:tray|new", "plugin:|", "plugin:"};
  for (const acl::FamilyTableData& data : acl::family_tables()) {
    for (std::string_view c : data.commands) {
      commands.push_back(shell::access_key(shell::family_word(data.family), c));
    }
  }
  for (const std::string& c : commands) {
    for (const Payload& p : payloads) {
      int answers = 0;
      // run reports through the Resolver instead of returning a value. Counting its calls catches
      // any path that answers twice or never.
      shell::CommandCall call{c, p, shell::Resolver([&](bool, const Json&) { ++answers; }), {}};
      EXPECT_NO_THROW(families.run(std::move(call), "main", "main")) << c;
      EXPECT_EQ(answers, 1) << c;
    }
  }
}

// A null out means an error is expected; the error text must then contain the input in double
// quotes.
TEST(Paths, PosixTable) {
  struct Case {
    const char* op;
    const char* in;
    const char* out;  // nullptr: an error
  };
  // Trailing "." is dropped, but ".." cannot be named. A leading dot is not an extension, while a
  // trailing dot gives an empty one. Normalizing drops ".." at the root and keeps leading ".." on
  // relative paths. A backslash is no separator in Posix style.
  const Case cases[] = {
      {"basename", "/a/b/file.txt", "file.txt"},
      {"basename", "/a/b/", "b"},
      {"basename", "file", "file"},
      {"basename", "a/.", "a"},
      {"basename", "/", nullptr},
      {"basename", "", nullptr},
      {"basename", "a/..", nullptr},
      {"dirname", "/a/b/file.txt", "/a/b"},
      {"dirname", "/a", "/"},
      {"dirname", "a//b/", "a"},
      {"dirname", "file", "."},
      {"dirname", "/", nullptr},
      {"dirname", "", nullptr},
      {"extname", "/a/b/file.txt", "txt"},
      {"extname", "archive.tar.gz", "gz"},
      {"extname", "name.", ""},
      {"extname", ".bashrc", nullptr},
      {"extname", "/a.b/file", nullptr},
      {"extname", "/", nullptr},
      {"normalize", "/a/./b/../c//d/", "/a/c/d"},
      {"normalize", "/../a", "/a"},
      {"normalize", "../a/../../b", "../../b"},
      {"normalize", "a/..", "."},
      {"normalize", "", "."},
      {"normalize", "//", "/"},
      {"normalize", "C:\\x", "C:\\x"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.op) + "(\"" + k.in + "\")");
    // r starts as an error, so a misspelt op fails the ok check instead of passing silently.
    support::Result<std::string> r = support::err(std::string("unknown op"));
    const std::string op = k.op;
    if (op == "basename") r = shell::paths::basename(k.in, std::nullopt, PathStyle::Posix);
    if (op == "dirname") r = shell::paths::dirname(k.in, PathStyle::Posix);
    if (op == "extname") r = shell::paths::extname(k.in, PathStyle::Posix);
    if (op == "normalize") r = shell::paths::normalize(k.in, PathStyle::Posix);
    if (k.out) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, k.out);
    } else {
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_NE(r.error().find(std::string("\"") + k.in + "\""), std::string::npos) << r.error();
    }
  }
  // The suffix is removed only when the name is longer than it, so ".conf" with ".conf" stays
  // whole.
  EXPECT_EQ(*shell::paths::basename("/a/app.conf", ".conf", PathStyle::Posix), "app");
  EXPECT_EQ(*shell::paths::basename("/a/.conf", ".conf", PathStyle::Posix), ".conf");
  EXPECT_EQ(*shell::paths::basename("/a/app.conf", ".txt", PathStyle::Posix), "app.conf");
  EXPECT_TRUE(shell::paths::is_absolute("/x", PathStyle::Posix));
  EXPECT_FALSE(shell::paths::is_absolute("x/y", PathStyle::Posix));
  EXPECT_FALSE(shell::paths::is_absolute("", PathStyle::Posix));
  using V = std::vector<std::string>;
  // join normalizes its result and skips empty parts. An absolute part discards everything before
  // it, and joining no parts gives ".".
  EXPECT_EQ(shell::paths::join(V{"a", "b", "../c"}, PathStyle::Posix), "a/c");
  EXPECT_EQ(shell::paths::join(V{"/a", "", "b"}, PathStyle::Posix), "/a/b");
  EXPECT_EQ(shell::paths::join(V{"a", "/etc", "x"}, PathStyle::Posix), "/etc/x");
  EXPECT_EQ(shell::paths::join(V{}, PathStyle::Posix), ".");
  // Relative parts are resolved against the base given, here "/home/u".
  EXPECT_EQ(shell::paths::resolve(V{"b", "../c"}, "/home/u", PathStyle::Posix), "/home/u/c");
  EXPECT_EQ(shell::paths::resolve(V{"/etc"}, "/home/u", PathStyle::Posix), "/etc");
  EXPECT_EQ(shell::paths::resolve(V{}, "/home/u", PathStyle::Posix), "/home/u");
}

// In Windows style both slashes separate and drive letters ignore case. A rooted path without a
// drive, and a drive-relative path like "C:x", are not absolute. Normalizing writes backslashes.
TEST(Paths, WindowsTable) {
  using V = std::vector<std::string>;
  const auto W = PathStyle::Windows;
  EXPECT_TRUE(shell::paths::is_absolute("C:\\x", W));
  EXPECT_TRUE(shell::paths::is_absolute("c:/x", W));
  EXPECT_TRUE(shell::paths::is_absolute("\\\\server\\share\\x", W));
  EXPECT_FALSE(shell::paths::is_absolute("\\x", W));
  EXPECT_FALSE(shell::paths::is_absolute("C:x", W));
  EXPECT_FALSE(shell::paths::is_absolute("x\\y", W));
  EXPECT_EQ(shell::paths::normalize("C:/a/./b/../c", W), "C:\\a\\c");
  EXPECT_EQ(shell::paths::normalize("C:\\..\\a", W), "C:\\a");
  EXPECT_EQ(shell::paths::normalize("C:", W), "C:");
  EXPECT_EQ(shell::paths::normalize("\\\\srv\\share\\a\\..\\b", W), "\\\\srv\\share\\b");
  EXPECT_EQ(*shell::paths::basename("C:\\dir\\file.txt", std::nullopt, W), "file.txt");
  EXPECT_EQ(*shell::paths::dirname("C:\\dir\\file.txt", W), "C:\\dir");
  // The dirname of a top-level folder keeps the root "C:\\"; the root itself has no dirname.
  EXPECT_EQ(*shell::paths::dirname("C:\\dir", W), "C:\\");
  EXPECT_FALSE(shell::paths::dirname("C:\\", W).ok());
  EXPECT_EQ(*shell::paths::extname("C:\\dir.d\\file.TXT", W), "TXT");
  EXPECT_EQ(shell::paths::join(V{"C:\\a", "b/c"}, W), "C:\\a\\b\\c");
  // A part on another drive restarts the path. A rooted part keeps the current drive. "c:b", on
  // the same drive in another case, is appended, and the drive is kept as first written.
  EXPECT_EQ(shell::paths::join(V{"C:\\a", "D:\\b"}, W), "D:\\b");
  EXPECT_EQ(shell::paths::join(V{"C:\\a\\b", "\\x"}, W), "C:\\x");
  EXPECT_EQ(shell::paths::join(V{"C:\\a", "c:b"}, W), "C:\\a\\b");
  EXPECT_EQ(shell::paths::resolve(V{"..\\x"}, "C:\\Users\\u", W), "C:\\Users\\x");
}

// The dispatcher uses the platform's own style, so expected separators depend on win. resolve's
// base depends on the running process, so only absoluteness and the ending are checked.
TEST_F(Families, PathFamilyUsesTheNativeStyle) {
  const bool win = shell::native_path_style() == PathStyle::Windows;
  EXPECT_EQ(ok("plugin:path|basename", Json{{"path", "dir/file.txt"}, {"ext", ".txt"}}), "file");
  EXPECT_EQ(ok("plugin:path|extname", Json{{"path", "dir/file.txt"}}), "txt");
  EXPECT_EQ(ok("plugin:path|dirname", Json{{"path", "dir/file.txt"}}), "dir");
  EXPECT_EQ(ok("plugin:path|normalize", Json{{"path", "a/./b/.."}}), "a");
  EXPECT_EQ(ok("plugin:path|join", Json{{"paths", {"a", "b"}}}), win ? "a\\b" : "a/b");
  EXPECT_EQ(ok("plugin:path|is_absolute", Json{{"path", win ? "C:\\x" : "/x"}}), Json(true));
  EXPECT_EQ(ok("plugin:path|is_absolute", Json{{"path", "x"}}), Json(false));
  const Json resolved = ok("plugin:path|resolve", Json{{"paths", {"x"}}});
  ASSERT_TRUE(resolved.is_string());
  EXPECT_TRUE(shell::paths::is_absolute(resolved.get<std::string>(), shell::native_path_style()));
  EXPECT_TRUE(resolved.get<std::string>().ends_with(win ? "\\x" : "/x"));
  EXPECT_EQ(error("plugin:path|dirname", Json{{"path", "/"}}), "path \"/\" has no directory name");
}
