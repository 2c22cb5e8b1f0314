#pragma once
// Reading the program's icon images in the tests: files, PNG chunk structure, and
// decoded pixels (libpng, without any colour conversion).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace identity_test {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path& path);
std::filesystem::path source_path(const std::string& relative);

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at);
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at);
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at);

struct Chunk {
  std::string type;
  Bytes data;
  bool crc_ok = false;
};

// The chunks after the signature; empty when the signature is wrong or a chunk
// runs past the end.
std::vector<Chunk> png_chunks(std::span<const std::uint8_t> png);

struct Decoded {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;  // 4 bytes per pixel, rows top to bottom
};

// Decodes an 8-bit RGBA image to its own bytes; an empty result for anything else.
Decoded decode_rgba(std::span<const std::uint8_t> png);

// Everything the program's icon images must be: the signature; exactly IHDR, IDAT
// and IEND with good CRCs; <size> square, depth 8, colour type 6, not interlaced;
// every pixel opaque; the dark square (corner pixels) with the light glyph in the
// middle. An empty text when all hold, else what failed.
std::string check_icon_png(std::span<const std::uint8_t> png, std::uint32_t size);

}  // namespace identity_test
