// Request paths, fallbacks, media types and decoding of the page scheme.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"
#include "shell/core/assets.hpp"

namespace {

using tovrel::shell::AssetEntry;
using tovrel::shell::AssetError;
using tovrel::shell::AssetProvider;
using tovrel::shell::AssetTable;
using tovrel::shell::asset_media_type;
using tovrel::shell::percent_decode_utf8_lossy;
using tovrel::shell::serve_asset;

using Bytes = std::vector<std::uint8_t>;

// Decoded once per process from the generated table and shared by every test in this file.
const AssetTable& page() {
  static const AssetTable table = tovrel::asset_table();
  return table;
}

// Decoded bytes for a key. A missing key records a failure and yields empty bytes, so any
// comparison against it also fails.
Bytes plain(std::string_view key) {
  auto bytes = page().get(key);
  EXPECT_TRUE(bytes) << key;
  return bytes ? *bytes : Bytes{};
}

// The compressed stream exactly as stored, used to build small tables from real page data. A
// missing key records a failure and yields an empty span.
std::span<const std::uint8_t> stream_of(std::string_view key) {
  auto s = page().stored(key);
  EXPECT_TRUE(s) << key;
  return s ? *s : std::span<const std::uint8_t>{};
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// `path` is the raw request path, `served_key` is the key whose decoded bytes must come back, and
// `media_type` is the type expected with them.
struct RequestCase {
  std::string path;
  std::string served_key;
  std::string media_type;
};

// Per these cases, the path is percent-decoded before lookup and a backslash acts as "/". Exactly
// one leading and one trailing slash are dropped, dot parts stay literal, and a query string is
// not stripped. Anything unmatched falls back to the markup, and "/favicon.ico" gets text/html
// from sniffing its bytes.
TEST(ServeAsset, RequestPathsOfThePage) {
  const std::vector<RequestCase> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},            // through ".html"
      {"/index.html/", "/index.html", "text/html"},
      {"/main.js", "/main.js", "text/javascript"},
      {"/main.js/", "/main.js", "text/javascript"},      // one trailing slash dropped
      {"/style.css", "/style.css", "text/css"},
      {"/icon.png", "/icon.png", "image/png"},
      {"/favicon.ico", "/index.html", "text/html"},      // the markup, sniffed as such
      {"/no/such/page", "/index.html", "text/html"},
      {"/Main.js", "/index.html", "text/html"},          // keys are case-sensitive
      {"/MAIN.JS", "/index.html", "text/html"},
      {"/%6Dain.js", "/main.js", "text/javascript"},
      {"/ma%69n.js", "/main.js", "text/javascript"},
      {"/%6d%61%69%6e%2e%6a%73", "/main.js", "text/javascript"},
      {"/%ff", "/index.html", "text/html"},
      {"/main.js%ff", "/index.html", "text/html"},
      {"/main.js//", "/index.html", "text/html"},        // only one slash is dropped
      {"//main.js", "/index.html", "text/html"},         // only one leading slash is dropped
      {"\\main.js", "/index.html", "text/html"},         // key "//main.js"
      {"/sub\\main.js", "/index.html", "text/html"},     // key "/sub/main.js"
      {"/./main.js", "/index.html", "text/html"},        // dot parts are plain names
      {"/../main.js", "/index.html", "text/html"},
      {"/..%2Fmain.js", "/index.html", "text/html"},
      {"/main.js?x=1", "/index.html", "text/html"},      // the caller passes the path only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("request path \"" + c.path + "\"");
    auto served = serve_asset(page(), c.path);
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served->bytes, plain(c.served_key));
    EXPECT_EQ(served->media_type, c.media_type);
  }
}

// Each source column names the real file whose bytes must come back, which shows the key chosen.
// "/docs" finds "/docs.html" (the icon) before "/docs/index.html", and "/docs/index" reaches the
// script only by adding ".html". "/about.html.html" matches nothing and lands on "/index.html".
TEST(ServeAsset, FallbacksInTheirOrder) {
  // Streams of the real page under other keys, so each answer shows which key won.
  const AssetTable table({
      {"/about.html", stream_of("/style.css")},
      {"/docs/index.html", stream_of("/main.js")},
      {"/docs.html", stream_of("/icon.png")},
      {"/a/b", stream_of("/icon.png")},
      {"/index.html", stream_of("/index.html")},
  }, {});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/about", "/style.css"},          // path + ".html"
      {"/about/", "/style.css"},
      {"/docs", "/icon.png"},            // ".html" before "/index.html"
      {"/docs/index", "/main.js"},
      {"/docs/", "/icon.png"},
      {"/a\\b", "/icon.png"},            // a backslash separates parts
      {"/a%5Cb", "/icon.png"},           // also once decoded
      {"/a%2Fb", "/icon.png"},
      {"/about.html.html", "/index.html"},
  };
  for (const auto& [path, source] : cases) {
    SCOPED_TRACE("request path \"" + path + "\"");
    auto served = serve_asset(table, path);
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served->bytes, plain(source));
  }
}

// Without an "/index.html" entry, a miss is a NotFound error, whose enum value equals the HTTP
// status 404.
TEST(ServeAsset, NotFoundWithoutTheMarkup) {
  const AssetTable table({{"/main.js", stream_of("/main.js")}}, {});
  auto served = serve_asset(table, "/missing");
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), AssetError::NotFound);
  EXPECT_EQ(static_cast<int>(AssetError::NotFound), 404);
  EXPECT_TRUE(serve_asset(table, "/main.js").ok());

  // A default provider has no table, so both serve and get fail. Given a table, it answers from
  // it.
  EXPECT_FALSE(AssetProvider{}.serve("/").ok());
  EXPECT_FALSE(AssetProvider{}.get("/index.html"));
  AssetProvider provider{std::make_unique<AssetTable>(tovrel::asset_table())};
  auto root = provider.serve("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->bytes, plain("/index.html"));
  EXPECT_EQ(provider.get("/main.js"), plain("/main.js"));
}

// Five corrupt variants stand in for "/main.js": one byte short, one stray trailing zero, a first
// byte whose window code is reserved, plain text and an empty stream.
TEST(ServeAsset, StreamThatDoesNotDecodeCountsAsMissing) {
  const auto good = stream_of("/main.js");
  const Bytes truncated(good.begin(), good.end() - 1);
  Bytes trailing(good.begin(), good.end());
  trailing.push_back(0);
  Bytes reserved_window(good.begin(), good.end());
  reserved_window[0] = 0x11;  // WBITS code reserved by RFC 7932
  const Bytes garbage = bytes_of("console.log('not brotli');");
  const Bytes empty;

  for (const Bytes* bad : std::initializer_list<const Bytes*>{&truncated, &trailing, &reserved_window, &garbage, &empty}) {
    SCOPED_TRACE("corrupt stream of " + std::to_string(bad->size()) + " bytes");
    const AssetTable table({
        {"/main.js", *bad},
        {"/main.js.html", stream_of("/style.css")},
        {"/index.html", stream_of("/index.html")},
    }, {});
    // The raw stream is still found, but it does not decode.
    EXPECT_FALSE(table.get("/main.js"));
    EXPECT_TRUE(table.stored("/main.js"));
    auto served = serve_asset(table, "/main.js");
    ASSERT_TRUE(served.ok());
    // The undecodable key is skipped like a missing one, so "/main.js.html", which holds the style
    // sheet, is served instead.
    EXPECT_EQ(served->bytes, plain("/style.css"));  // the next step, not an error
    served = serve_asset(table, "/");
    ASSERT_TRUE(served.ok());
    EXPECT_EQ(served->bytes, plain("/index.html"));
  }
}

TEST(AssetTable, DecodesFarBeyondTheStoredSize) {
  // 100000 bytes of 'a', compressed at quality 9 with a 22-bit window: the
  // output buffer has to grow many times over.
  static const std::uint8_t stream[] = {0x5b, 0x9f, 0x86, 0x01, 0x40, 0x22, 0x2c,
                                        0x1e, 0x0b, 0x24, 0xcb, 0x2f, 0x00};
  // A single stored stream far smaller than its output; the exact 100000-byte result proves the
  // buffer kept growing until the stream ended.
  const AssetTable table({{"/a.txt", stream}}, {});
  auto plain_a = table.get("/a.txt");
  ASSERT_TRUE(plain_a);
  EXPECT_EQ(*plain_a, Bytes(100000, 'a'));
}

// get does an exact lookup: it adds no leading slash, removes no trailing slash, folds no case and
// matches no prefix. So "" and "/" miss here even though serve_asset answers them.
TEST(AssetTable, ExactLookupAndEmptyTable) {
  EXPECT_TRUE(page().get("/main.js"));
  for (const char* key : {"main.js", "/main.js/", "/Main.js", "/main.j", "/main.jss", "", "/"})
    EXPECT_FALSE(page().get(key)) << key;

  // A default-constructed table is empty, and serving "/" from it fails because there is nothing
  // to fall back on.
  const AssetTable empty;
  EXPECT_TRUE(empty.files().empty());
  EXPECT_FALSE(empty.get("/index.html"));
  EXPECT_FALSE(serve_asset(empty, "/").ok());
}

// Entries are sorted by key whatever order they are given in, with "/-" first because '-' sorts
// before 'a'. Empty streams are accepted and can be looked up.
TEST(AssetTable, EntriesAreKeptInKeyOrder) {
  const AssetTable table({{"/b", {}}, {"/a", {}}, {"/-", {}}}, {});
  ASSERT_EQ(table.files().size(), 3u);
  EXPECT_EQ(table.files()[0].key, "/-");
  EXPECT_EQ(table.files()[1].key, "/a");
  EXPECT_EQ(table.files()[2].key, "/b");
  EXPECT_TRUE(table.stored("/a"));
  EXPECT_FALSE(table.stored("/c"));
}

// Per these cases, hex digits may be in either case and an incomplete or non-hex escape is kept
// literally. "%%41" keeps the first '%' and then decodes "%41". Each invalid UTF-8 piece becomes
// U+FFFD: a cut-short sequence gives one, while an overlong form, a surrogate or a value past
// U+10FFFF gives one per byte.
TEST(PercentDecode, Utf8WithReplacement) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"main.js", "main.js"},
      {"%6Dain.js", "main.js"},
      {"%6d%41", "mA"},
      {"%D0%BC%D1%81", "мс"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"мс", "мс"},                                // raw UTF-8 stays
      {"%ff", "\uFFFD"},
      {"a%FFb", "a\uFFFDb"},
      {"%E2%82", "\uFFFD"},                          // cut short: one replacement
      {"%E2%82x", "\uFFFDx"},
      {"%C0%80", "\uFFFD\uFFFD"},                    // overlong
      {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},           // surrogate
      {"%F4%90%80%80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"%80", "\uFFFD"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"100%", "100%"},
      {"%%41", "%A"},
      {"%2F%5C", "/\\"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_utf8_lossy(in), out) << in;
}

// Known leading bytes win over the extension, except that .svg always takes its extension. HTML
// detection skips leading whitespace and a BOM, and "<html" must be followed by a space or '>'.
// RIFF counts only with WEBP at offset 8. Extensions are matched without regard to case and only
// in the last path part, so "dir.js/x" and "dir.js\\x" have none.
TEST(MediaType, SniffedBeforeTheExtension) {
  struct Case {
    std::string path;
    std::string bytes;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"x.bin", "\x89PNG\r\n\x1A\n....", "image/png"},
      {"x.js", "\x89PNG\r\n\x1A\n", "image/png"},
      {"x", "GIF89a...", "image/gif"},
      {"x", "GIF87a...", "image/gif"},
      {"x", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"x", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"x", std::string("RIFF\x10\0\0\0WAVE", 12), "application/octet-stream"},
      {"x", std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
      {"x", "%PDF-1.7", "application/pdf"},
      {"x", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"x.css", "<!doctype html>", "text/html"},
      {"x", "<!DOCTYPE HTML>\n", "text/html"},
      {"x", "\n  \t<!doctype html>", "text/html"},
      {"x", "\xEF\xBB\xBF<!doctype html>", "text/html"},
      {"x", "<html lang=\"ru\">", "text/html"},
      {"x", "<HTML>", "text/html"},
      {"x", "<htmlx>", "application/octet-stream"},
      {"x", "<!doctype htm", "application/octet-stream"},
      {"x.svg", "<html>", "image/svg+xml"},   // an svg is never sniffed
      {"x.svg", "\x89PNG\r\n\x1A\n", "image/svg+xml"},
      {"x.js", "'use strict';", "text/javascript"},
      {"x.mjs", "export {}", "text/javascript"},
      {"a/x.JS", "", "text/javascript"},
      {"x.css", ":root{}", "text/css"},
      {"x.html", "<p>hi</p>", "text/html"},
      {"x.htm", "", "text/html"},
      {"x.png", "", "image/png"},
      {"x.json", "{}", "application/json"},
      {"x.ico", "", "image/x-icon"},
      {"x.wasm", "", "application/wasm"},
      {"x.txt", "hi", "text/plain"},
      {"x.tar.gz", "", "application/octet-stream"},
      {"x", "hello", "application/octet-stream"},
      {"js", "", "application/octet-stream"},
      {"dir.js/x", "", "application/octet-stream"},
      {"dir.js\\x", "", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    const Bytes b = bytes_of(c.bytes);
    EXPECT_EQ(asset_media_type(c.path, b), c.type) << c.path << " / " << c.bytes;
  }
}

}  // namespace
