#pragma once
// The page's files as the program carries them, and how the shell reads them.
//
// The table is a small description (keys, hash texts) that refers to stored
// bytes compiled into the program; copying a table copies the description,
// never the bytes. Each stored value is one complete Brotli stream, decoded
// afresh on every read.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace tovrel::shell {

// What a content-security-policy hash is for.
enum class CspHashKind { Script, Style };
std::string_view csp_hash_kind_name(CspHashKind kind);  // "script" / "style"

// One hash in the policy's source-expression form: 'sha256-<base64>'.
struct CspHash {
  CspHashKind kind = CspHashKind::Script;
  std::string value;
  friend bool operator==(const CspHash&, const CspHash&) = default;
};

// One page file: its key ("/" plus the path inside the page folder) and its
// stored bytes, which must outlive the table (compiled-in data).
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

class AssetTable {
 public:
  AssetTable() = default;
  // Keys must be unique; the entries are kept in byte order of their keys.
  AssetTable(std::vector<AssetEntry> files, std::vector<CspHash> script_hashes,
             std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes = {});

  // The plain bytes under exactly this key (case-sensitive), decoded into a new
  // buffer; nothing when the key is unknown or its stream does not decode.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // The stored (compressed) bytes under exactly this key.
  std::optional<std::span<const std::uint8_t>> stored(std::string_view key) const;

  std::span<const AssetEntry> files() const { return files_; }
  const std::vector<CspHash>& script_hashes() const { return script_hashes_; }
  // Hashes of inline scripts and styles by page key.
  const std::map<std::string, std::vector<CspHash>, std::less<>>& page_hashes() const {
    return page_hashes_;
  }

 private:
  std::vector<AssetEntry> files_;
  std::vector<CspHash> script_hashes_;
  std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes_;
};

// A file as the page scheme answers it. The media type is a static text.
struct ServedAsset {
  std::vector<std::uint8_t> bytes;
  std::string_view media_type;
};

// Errors of the page scheme, numbered like the HTTP statuses they stand for.
enum class AssetError { NotFound = 404 };

// Turns the path of a requested URL, exactly as it appears in the URL (still
// percent-encoded), into the file to serve: the path itself, then the path
// with ".html", the path with "/index.html", and finally "index.html".
// The caller answers with the bytes and the media type and adds no headers.
support::Result<ServedAsset, AssetError> serve_asset(const AssetTable& table,
                                                     std::string_view url_path);

// The media type of bytes answered for the (decoded) requested path: the
// leading bytes decide unless the path ends with ".svg"; when they say
// nothing, the path's extension decides; application/octet-stream otherwise.
std::string_view asset_media_type(std::string_view path, std::span<const std::uint8_t> bytes);

// Percent-decodes and reads the result as UTF-8, each invalid sequence becoming
// U+FFFD. A "%" not followed by two hex digits stays as it is.
std::string percent_decode_utf8_lossy(std::string_view text);

struct AssetProvider {
  std::unique_ptr<AssetTable> table;

  // What the shell reads the page through; an absent table holds nothing.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  support::Result<ServedAsset, AssetError> serve(std::string_view url_path) const;
};

}  // namespace tovrel::shell
