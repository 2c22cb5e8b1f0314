/*
 * Keeps the page's compressed files in a key-sorted table, decodes them on read, and maps request
 * paths to files and media types. `serve_asset` percent-decodes the path and trims its slashes. It
 * then tries four candidate keys in turn through `AssetTable::get`, which binary-searches and
 * Brotli-decodes. The media type of the first hit comes from its leading bytes or from the
 * requested path's extension. `AssetProvider` forwards to its table and treats a missing table as
 * holding no files.
 */
#include "shell/core/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "shell/core/brotli_decode.hpp"
#include "support/unicode.hpp"

namespace tovrel::shell {

std::string_view csp_hash_kind_name(CspHashKind kind) {
  switch (kind) {
    case CspHashKind::Script: return "script";
    case CspHashKind::Style: return "style";
  }
  // Reached only with a value outside the enum.
  return "script";
}

AssetTable::AssetTable(std::vector<AssetEntry> files, std::vector<CspHash> script_hashes,
                       std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes)
    : files_(std::move(files)),
      script_hashes_(std::move(script_hashes)),
      page_hashes_(std::move(page_hashes)) {
  // Sorting by byte order of the keys is what lets `stored` use a binary search.
  std::sort(files_.begin(), files_.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
}

std::optional<std::span<const std::uint8_t>> AssetTable::stored(std::string_view key) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  // lower_bound returns the first key not below the one sought, which may be a larger key: a
  // search for "/a.css" can land on "/a.js". Hence the equality test.
  if (it == files_.end() || it->key != key) return std::nullopt;
  return it->stored;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  auto bytes = stored(key);
  if (!bytes) return std::nullopt;
  // Each call decodes the stream afresh into a new buffer.
  return brotli_decompress(*bytes);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the bytes are lower-cased, so `prefix` must already be lower-case.
bool starts_with_nocase(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(static_cast<char>(bytes[i])) != prefix[i]) return false;
  return true;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
}

bool is_markup_space(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f'; }

// Markup: after optional white space, "<!doctype html" or "<html" ending at a
// space or ">".
bool looks_like_html(std::span<const std::uint8_t> bytes) {
  // Skips a UTF-8 byte order mark before the white space.
  if (starts_with(bytes, "\xEF\xBB\xBF")) bytes = bytes.subspan(3);
  while (!bytes.empty() && is_markup_space(bytes.front())) bytes = bytes.subspan(1);
  for (std::string_view tag : {std::string_view("<!doctype html"), std::string_view("<html")}) {
    // The size test guarantees that a byte follows the tag. Text ending right after "<html" is not
    // markup, and "<htmlx" is rejected by the next check.
    if (starts_with_nocase(bytes, tag) && bytes.size() > tag.size()) {
      const std::uint8_t next = bytes[tag.size()];
      if (next == '>' || is_markup_space(next)) return true;
    }
  }
  return false;
}

std::optional<std::string_view> sniff(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  // The sv literals keep embedded NUL bytes, so "\x00\x00\x01\x00" below has length four.
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return "image/gif";
  if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  // RIFF files carry four size bytes after "RIFF", so "WEBP" is looked for at offset 8.
  if (starts_with(bytes, "RIFF"sv) && bytes.size() >= 12 && starts_with(bytes.subspan(8), "WEBP"sv))
    return "image/webp";
  if (starts_with(bytes, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts_with(bytes, "%PDF-"sv)) return "application/pdf";
  // The literal is split so that the hex escape stops at "00"; otherwise it would swallow the
  // following "a".
  if (starts_with(bytes, "\x00" "asm"sv)) return "application/wasm";
  if (looks_like_html(bytes)) return "text/html";
  return std::nullopt;
}

// The extension of the path's last part, lower-cased; empty when it has none.
std::string extension(std::string_view path) {
  // The dot is searched only in the last part: "img/logo.PNG" gives "png", "a.tar.gz" gives "gz",
  // and "dir.v/file" gives "".
  const auto slash = path.find_last_of("/\\");
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = ascii_lower(c);
  return ext;
}

struct ExtensionType {
  std::string_view ext;
  std::string_view type;
};
constexpr std::array kExtensionTypes{
    ExtensionType{"css", "text/css"},          ExtensionType{"gif", "image/gif"},
    ExtensionType{"htm", "text/html"},         ExtensionType{"html", "text/html"},
    ExtensionType{"ico", "image/x-icon"},      ExtensionType{"jpeg", "image/jpeg"},
    ExtensionType{"jpg", "image/jpeg"},        ExtensionType{"js", "text/javascript"},
    ExtensionType{"json", "application/json"}, ExtensionType{"mjs", "text/javascript"},
    ExtensionType{"pdf", "application/pdf"},   ExtensionType{"png", "image/png"},
    ExtensionType{"svg", "image/svg+xml"},     ExtensionType{"txt", "text/plain"},
    ExtensionType{"wasm", "application/wasm"}, ExtensionType{"webp", "image/webp"},
};

// "/" followed by the path's parts joined with "/"; a backslash separates parts
// as well. Keys are looked up exactly, so "." and ".." are just names here.
std::string make_key(std::string_view path) {
  // For example, "css\\app.css" gives "/css/app.css".
  std::string key = "/";
  key.reserve(path.size() + 1);
  for (char c : path) key += c == '\\' ? '/' : c;
  return key;
}

}  // namespace

std::string percent_decode_utf8_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound guarantees that two characters follow: "%41" decodes, while a trailing "%4" is
    // kept as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example, "%41" adds 'A'. With "%zz" the '%' is kept and scanning goes on at 'z'.
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // Decoded bytes may not be valid UTF-8; a lone "%FF" becomes U+FFFD.
  return support::utf8_lossy(bytes);
}

std::string_view asset_media_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  const std::string ext = extension(path);
  // Outside ".svg", sniffing wins over the extension: a ".txt" file starting with "<html>" is
  // answered as text/html.
  if (ext != "svg") {
    if (auto sniffed = sniff(bytes)) return *sniffed;
  }
  // `ext` is already lower-cased, so "LOGO.PNG" matches "png".
  for (const auto& [e, type] : kExtensionTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

support::Result<ServedAsset, AssetError> serve_asset(const AssetTable& table, std::string_view url_path) {
  // One trailing slash is dropped, so "/docs/" becomes "docs" and yields "/docs.html" and
  // "/docs/index.html". A bare "/" ends up empty.
  if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
  std::string path = percent_decode_utf8_lossy(url_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    // Only one leading slash is removed, since `make_key` adds one back.
    path.erase(0, 1);
  }

  // For example, "about" gives "/about", "/about.html", "/about/index.html" and "/index.html".
  // Because of the last fallback, NotFound is returned only when none of the four gives bytes.
  const std::array<std::string, 4> candidates{make_key(path), make_key(path + ".html"),
                                              make_key(path + "/index.html"), make_key("index.html")};
  for (const auto& key : candidates) {
    if (auto bytes = table.get(key)) {
      // The type is taken from the requested path, not the matched key, so a fallback to
      // index.html for "about" is typed by sniffing its bytes.
      const std::string_view type = asset_media_type(path, *bytes);
      return ServedAsset{std::move(*bytes), type};
    }
  }
  return support::err(AssetError::NotFound);
}

std::optional<std::vector<std::uint8_t>> AssetProvider::get(std::string_view key) const {
  // A null table behaves as an empty one.
  if (!table) return std::nullopt;
  return table->get(key);
}

support::Result<ServedAsset, AssetError> AssetProvider::serve(std::string_view url_path) const {
  if (!table) return support::err(AssetError::NotFound);
  return serve_asset(*table, url_path);
}

}  // namespace tovrel::shell
