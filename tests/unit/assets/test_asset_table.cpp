// The generated table against the page folder, and the generator's refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifdef TOVREL_TEST_OPENSSL
#include <openssl/evp.h>
#endif
#ifdef TOVREL_GEN_ASSETS
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "assets/asset_table.hpp"
#include "shell/core/assets.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The four file names of the page folder, listed in the same order as the keys the table reports.
const char* const kPageFiles[] = {"icon.png", "index.html", "main.js", "style.css"};

// Reads the whole file as raw bytes. A file that fails to open is only a non-fatal failure tagged
// with the path, so the caller gets an empty string and its own comparison then fails as well.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ASSERT_TRUE inside a void helper returns only from this helper, so the calling test keeps
// running after a failed write.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.flush()) << p;
}

// Each search resumes past the inserted text, so a replacement that itself contains `what` is not
// expanded again; replacing "@A@" with "x@A@" therefore ends after one pass.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// The page file as the table must hold it.
std::string expected_plain(std::string_view name) {
  // This is the source copy from the page folder. Both placeholders in the text files get the
  // build's settings, while icon.png is compared byte for byte.
  std::string text = read_file(fs::path(TOVREL_PAGE_DIR) / name);
  if (name != "icon.png") {
    replace_all(text, "@SIGNAL_HOST@", TOVREL_SIGNAL_HOST);
    replace_all(text, "@FIXED_ROOM@", TOVREL_FIXED_ROOM);
  }
  return text;
}

// WBITS of a Brotli stream header (RFC 7932, section 9.1); nothing if reserved.
std::optional<int> window_bits(std::span<const std::uint8_t> s) {
  // An empty stream has no header byte, so it has no window size either.
  if (s.empty()) return std::nullopt;
  const unsigned b = s[0];
  // A zero low bit is the one-bit form, which gives 16; for example, 0x06 takes this path.
  if ((b & 1) == 0) return 16;
  // With the low bit set, the next three bits n give 17 + n, so n from 1 to 7 maps to 18 through
  // 24.
  if (const unsigned n = (b >> 1) & 7; n != 0) return 17 + static_cast<int>(n);
  // When those three bits are zero, bits 4 to 6 decide: m 0 gives 17, m 1 is reserved, and m from
  // 2 to 7 gives 10 to 15. For example, 0x21 has m 2 and gives 10, while 0x11 has m 1 and gives
  // nothing.
  const unsigned m = (b >> 4) & 7;
  if (m == 1) return std::nullopt;
  return m == 0 ? 17 : 8 + static_cast<int>(m);
}

// Comparing the whole key vector also proves that no extra entries, such as a "/" alias, are
// stored, and that the generator emits no page hashes.
TEST(GeneratedTable, HoldsExactlyThePageFiles) {
  const auto table = tovrel::asset_table();
  std::vector<std::string> keys;
  for (const auto& e : table.files()) keys.emplace_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/icon.png", "/index.html", "/main.js", "/style.css"}));
  EXPECT_TRUE(table.page_hashes().empty());
}

// Compares each decoded entry with the page file after placeholder substitution.
TEST(GeneratedTable, RoundTripsEveryFileWithSettingsSubstituted) {
  const auto table = tovrel::asset_table();
  for (const char* name : kPageFiles) {
    SCOPED_TRACE(name);
    const std::string want = expected_plain(name);
    auto got = table.get(std::string("/") + name);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(got->begin(), got->end()), want);
    // The expected text is checked for leftover placeholders too, so a setting that was never
    // substituted cannot pass just because both sides still hold it.
    EXPECT_EQ(want.find("@SIGNAL_HOST@"), std::string::npos);
    EXPECT_EQ(want.find("@FIXED_ROOM@"), std::string::npos);
  }
}

// The first three asserts check the parser on known header bytes before it is trusted on the
// table's streams. Every stored stream must then declare 22.
TEST(GeneratedTable, StreamsDeclareA22BitWindow) {
  ASSERT_EQ(window_bits(std::vector<std::uint8_t>{0x06}), 16);  // the parser itself
  ASSERT_EQ(window_bits(std::vector<std::uint8_t>{0x21}), 10);
  ASSERT_EQ(window_bits(std::vector<std::uint8_t>{0x11}), std::nullopt);
  const auto table = tovrel::asset_table();
  for (const auto& e : table.files()) EXPECT_EQ(window_bits(e.stored), 22) << e.key;
}

// "/" and "/index" have no keys of their own but must still come back as markup.
TEST(GeneratedTable, ServedWithTheirMediaTypes) {
  const auto table = tovrel::asset_table();
  const std::pair<const char*, const char*> cases[] = {
      {"/icon.png", "image/png"}, {"/index.html", "text/html"},
      {"/main.js", "text/javascript"}, {"/style.css", "text/css"},
      {"/", "text/html"}, {"/index", "text/html"},
  };
  for (const auto& [path, type] : cases) {
    auto served = tovrel::shell::serve_asset(table, path);
    ASSERT_TRUE(served.ok()) << path;
    EXPECT_EQ(served->media_type, type) << path;
  }
}

// The table must carry exactly one script hash. The length 53 is "'sha256-" (8 characters) plus 44
// base64 characters for a 32-byte digest plus the closing quote (1).
TEST(GeneratedTable, ScriptHashOfTheSubstitutedScript) {
  const auto table = tovrel::asset_table();
  ASSERT_EQ(table.script_hashes().size(), 1u);
  const auto& hash = table.script_hashes()[0];
  EXPECT_EQ(hash.kind, tovrel::shell::CspHashKind::Script);
  EXPECT_EQ(tovrel::shell::csp_hash_kind_name(hash.kind), "script");
  EXPECT_EQ(hash.value.size(), 53u);
#ifdef TOVREL_TEST_OPENSSL
  // The hash is recomputed over the substituted script, not the source file, because the table
  // hashes what it serves.
  const std::string script = expected_plain("main.js");
  unsigned char digest[32];
  unsigned int len = 0;
  ASSERT_TRUE(EVP_Digest(script.data(), script.size(), digest, &len, EVP_sha256(), nullptr));
  ASSERT_EQ(len, 32u);
  // Base64 of 32 bytes is 44 characters plus a terminating NUL, so 64 bytes is enough room.
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, 32);
  EXPECT_EQ(hash.value, "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
#else
  // Without libcrypto, only the kind and the length above are checked.
  GTEST_SKIP() << "no libcrypto for this build";
#endif
}

#ifdef TOVREL_GEN_ASSETS

// `status` is the exit code, or -1 when the process could not start or did not exit normally.
// `output` holds stdout and stderr together.
struct RunResult {
  int status;
  std::string output;
};

// Runs the generator through the shell with fixed settings "example.test" and "room". 2>&1 sends
// its refusal messages into the captured output.
RunResult run_generator(const fs::path& dir, const fs::path& out) {
  const std::string cmd = std::string("'") + TOVREL_GEN_ASSETS + "' '" + dir.string() + "' '" +
                          out.string() + "' example.test room 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1, "popen failed"};
  std::string output;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  const int status = pclose(p);
  // A signal death is reported as -1 rather than as an exit code, so it never matches the expected
  // 0 or 1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Gives each test a fresh temporary root holding a minimal valid four-file page in "src". TearDown
// deletes the root along with any table written into it.
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, which is why it gets the string's mutable buffer.
    std::string tmpl = (fs::temp_directory_path() / "gen_assets_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    page_ = root_ / "src";
    fs::create_directory(page_);
    write_file(page_ / "index.html", "<!doctype html><p>@SIGNAL_HOST@</p>");
    write_file(page_ / "main.js", "const ROOM = '@FIXED_ROOM@';");
    write_file(page_ / "style.css", "p{}");
    // The icon holds only the PNG signature bytes.
    write_file(page_ / "icon.png", "\x89PNG\r\n\x1A\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, page_;
};

// A successful run must emit every key, the asset_table() definition and at least one sha256 hash.
TEST_F(Generator, WritesTheTableForTheFourFiles) {
  const auto out = root_ / "table.cpp";
  const auto r = run_generator(page_, out);
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string text = read_file(out);
  for (const char* key : {"\"/icon.png\"", "\"/index.html\"", "\"/main.js\"", "\"/style.css\""})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  EXPECT_NE(text.find("tovrel::asset_table()"), std::string::npos);
  EXPECT_NE(text.find("'sha256-"), std::string::npos);
}

// Each case starts from a copy of the valid folder, applies one change and expects exit code 1, a
// "gen_assets: " message naming the offending entry, and no output file.
TEST_F(Generator, RefusesAnyOtherFolder) {
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
      {"notes.txt", [](const fs::path& d) { write_file(d / "notes.txt", "x"); }},
      {".hidden", [](const fs::path& d) { write_file(d / ".hidden", ""); }},
      {"sub", [](const fs::path& d) { fs::create_directory(d / "sub"); }},
      {"Main.js", [](const fs::path& d) { write_file(d / "Main.js", ""); }},
      {"lacks style.css", [](const fs::path& d) { fs::remove(d / "style.css"); }},
      {"lacks icon.png", [](const fs::path& d) { fs::remove(d / "icon.png"); }},
      {"main.js", [](const fs::path& d) {
         fs::remove(d / "main.js");
         fs::create_directory(d / "main.js");
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [expect, change] = cases[i];
    SCOPED_TRACE(expect);
    // Each case gets its own copy, so changes from earlier cases do not carry over.
    const auto dir = root_ / ("case" + std::to_string(i));
    fs::copy(page_, dir);
    change(dir);
    const auto out = root_ / "table.cpp";
    write_file(out, "stale");  // a failed run must not leave an old table behind
    const auto r = run_generator(dir, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("gen_assets: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(expect), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(out));
  }
  // A folder that does not exist is refused too.
  const auto r = run_generator(root_ / "nowhere", root_ / "table.cpp");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("does not exist"), std::string::npos) << r.output;
}

#endif

}  // namespace
