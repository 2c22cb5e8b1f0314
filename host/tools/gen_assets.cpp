// Build-time tool: makes the page's asset table.
//   gen_assets <page folder> <output.cpp> <signal host> <fixed room>
// The page folder must hold exactly index.html, main.js, style.css and icon.png.
// In the three text files "@SIGNAL_HOST@" and "@FIXED_ROOM@" are replaced by the
// given values; every file is then stored as one Brotli stream (quality 9,
// 22-bit window), and the script's hash is written in the content security
// policy's source form. The output defines tovrel::asset_table().
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "byte_array.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 9;
constexpr int kWindowBits = 22;

struct PageFile {
  std::string_view name;
  bool text;
};
// In byte order of their keys, which is also the table's order.
constexpr PageFile kPageFiles[] = {
    {"icon.png", false},
    {"index.html", true},
    {"main.js", true},
    {"style.css", true},
};

struct Failed {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failed{message}; }

std::string expected_list() {
  std::string s;
  for (const auto& f : kPageFiles) s += (s.empty() ? "" : ", ") + std::string(f.name);
  return s;
}

// The folder must hold the page's files and nothing else: the table holds every
// file of the folder, so a stray one would silently go missing.
void check_folder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) fail("the page folder " + dir.string() + " does not exist");
  std::set<std::string> seen;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool known = std::any_of(std::begin(kPageFiles), std::end(kPageFiles),
                                   [&](const PageFile& f) { return f.name == name; });
    if (!known)
      fail("the page folder " + dir.string() + " holds an unexpected entry \"" + name +
           "\"; it must hold exactly " + expected_list());
    if (!it->is_regular_file(ec))
      fail("the page folder's entry \"" + name + "\" is not a regular file");
    seen.insert(name);
  }
  if (ec) fail("cannot list the page folder " + dir.string() + ": " + ec.message());
  for (const auto& f : kPageFiles)
    if (!seen.count(std::string(f.name)))
      fail("the page folder " + dir.string() + " lacks " + std::string(f.name) +
           "; it must hold exactly " + expected_list());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + path.string());
  return bytes;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// One complete stream. The streaming encoder is used because the one-shot call
// may fall back to a stored stream with a 10-bit window header; the header is
// checked anyway, since the window is part of what the table promises.
std::string brotli_compress(const std::string& plain) {
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> enc(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  if (!enc || !BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_QUALITY, kQuality) ||
      !BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_LGWIN, kWindowBits) ||
      !BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(plain.size())))
    fail("cannot set up the Brotli encoder");

  std::string out;
  std::size_t avail_in = plain.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(plain.data());
  uint8_t buf[16384];
  for (;;) {
    std::size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    if (!BrotliEncoderCompressStream(enc.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in, &avail_out,
                                     &next_out, nullptr))
      fail("Brotli compression failed");
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    if (BrotliEncoderIsFinished(enc.get())) break;
  }
  // The header's WBITS (RFC 7932, 9.1): a first bit 1 and three bits n give 17 + n.
  if (out.empty() || (static_cast<uint8_t>(out[0]) & 0x0F) != (1 | ((kWindowBits - 17) << 1)))
    fail("the Brotli stream does not declare a " + std::to_string(kWindowBits) + "-bit window");
  return out;
}

std::string script_hash(const std::string& script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!EVP_Digest(script.data(), script.size(), digest, &digest_len, EVP_sha256(), nullptr))
    fail("SHA-256 failed");
  unsigned char b64[2 * EVP_MAX_MD_SIZE];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_len));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string generate(const fs::path& dir, std::string_view signal_host, std::string_view fixed_room) {
  check_folder(dir);
  std::string arrays, entries, hash;
  int index = 0;
  for (const auto& f : kPageFiles) {
    std::string bytes = read_file(dir / f.name);
    if (f.text) {
      replace_all(bytes, "@SIGNAL_HOST@", signal_host);
      replace_all(bytes, "@FIXED_ROOM@", fixed_room);
    }
    if (f.name == "main.js") hash = script_hash(bytes);
    const std::string stored = brotli_compress(bytes);
    const std::string sym = "k_file_" + std::to_string(index++);
    arrays += "// " + std::string(f.name) + ": " + std::to_string(bytes.size()) + " plain bytes\n";
    arrays += "const std::uint8_t " + sym + "[] = {" + tovrel::tools::byte_array(stored) + "\n};\n";
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about a
    // literal concatenated in front of a std::string.
    std::string key = "/";
    key += f.name;
    entries += "      {";
    entries += cpp_string(key);
    entries += ", std::span<const std::uint8_t>(";
    entries += sym;
    entries += ")},\n";
  }

  std::string out = "// Generated by gen_assets from the page folder; do not edit.\n";
  out += "#include <cstdint>\n#include <span>\n\n#include \"assets/asset_table.hpp\"\n\n";
  out += "namespace {\n" + arrays + "}  // namespace\n\n";
  out += "tovrel::shell::AssetTable tovrel::asset_table() {\n";
  out += "  return tovrel::shell::AssetTable(\n      {\n" + entries + "      },\n";
  out += "      {{tovrel::shell::CspHashKind::Script, " + cpp_string(hash) + "}},\n";
  out += "      {});\n}\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: gen_assets <page folder> <output.cpp> <signal host> <fixed room>\n";
    return 2;
  }
  const fs::path out_path = argv[2];
  try {
    const std::string text = generate(argv[1], argv[3], argv[4]);
    const fs::path tmp = out_path.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) fail("cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, out_path, ec);
    if (ec) fail("cannot write " + out_path.string() + ": " + ec.message());
    return 0;
  } catch (const Failed& f) {
    // A stale table must not survive a failed run.
    std::error_code ec;
    fs::remove(out_path, ec);
    std::cerr << "gen_assets: " << f.message << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::error_code ec;
    fs::remove(out_path, ec);
    std::cerr << "gen_assets: " << e.what() << "\n";
    return 1;
  }
}
