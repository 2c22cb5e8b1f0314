/*
 * Provides the image readers the identity tests use: file loading, big- and little-endian field
 * reads, a PNG chunk walker that checks each CRC with zlib, and an in-memory libpng decoder
 * limited to 8-bit RGBA. check_icon_png chains them. It first checks the chunk structure and the
 * IHDR fields byte by byte, then decodes the pixels and checks opacity and the dark-corner and
 * light-middle layout. It stops at the first failed check with a short text, and an empty text
 * means the image passed.
 */
#include "identity/images.hpp"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace identity_test {

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable or missing file gives empty bytes, which callers test for.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path source_path(const std::string& relative) {
  // Paths are relative to the source tree root that TOVREL_SOURCE_DIR names.
  return std::filesystem::path(TOVREL_SOURCE_DIR) / relative;
}

// Callers must keep at + 4 within the span; the bytes 00 00 01 00 give 256.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  // Combines two little-endian halves: 10 00 00 00 gives 16.
  return le16(b, at) | std::uint32_t{le16(b, at + 2)} << 16;
}

namespace {
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
}

// Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, so every
// chunk adds 12 bytes to its data length.
std::vector<Chunk> png_chunks(std::span<const std::uint8_t> png) {
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return {};
  std::vector<Chunk> out;
  std::size_t at = 8;
  while (at < png.size()) {
    if (png.size() - at < 12) return {};
    const std::uint32_t length = be32(png, at);
    // The remaining size is computed by subtraction, so a length close to 2^32 cannot wrap the
    // bounds check.
    if (png.size() - at - 12 < length) return {};
    Chunk c;
    c.type.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    c.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    // The CRC covers the type and the data, not the length field. A mismatch only clears crc_ok;
    // it does not end the walk.
    const uLong crc = crc32(0L, png.data() + at + 4, static_cast<uInt>(length + 4));
    c.crc_ok = crc == be32(png, at + 8 + length);
    out.push_back(std::move(c));
    at += 12 + length;
  }
  return out;
}

namespace {
// The cursor that the libpng read callback advances through the in-memory bytes.
struct Reader {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // png_error jumps back to the setjmp in decode_rgba, so a short input becomes an empty result
  // instead of a read past the span.
  if (r->data.size() - r->at < n) png_error(png, "read past the end");
  std::memcpy(out, r->data.data() + r->at, n);
  r->at += n;
}
}  // namespace

Decoded decode_rgba(std::span<const std::uint8_t> bytes) {
  Reader reader{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Filled in only after every libpng call that may jump back here.
  Decoded result;
  Bytes pixels;
  std::vector<png_bytep> rows;
  // libpng reports every error by jumping here. Both structures are destroyed and an empty Decoded
  // is returned, so all buffers are declared before this point.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Only 8-bit RGBA is accepted, with no conversion. Sides are capped at 4096, which keeps the
  // pixel buffer at most 4096*4096*4 bytes, 64 MiB.
  if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA ||
      w == 0 || h == 0 || w > 4096 || h > 4096) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  pixels.resize(std::size_t{w} * h * 4);
  rows.resize(h);
  // Row y starts at byte y*w*4; for w = 16, row 2 starts at byte 128.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + std::size_t{y} * w * 4;
  png_read_image(png, rows.data());
  // Reads the chunks after the image data; passing null discards them.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // The result is set only now, after the last libpng call that could jump back.
  result.width = w;
  result.height = h;
  result.rgba = std::move(pixels);
  return result;
}

std::string check_icon_png(std::span<const std::uint8_t> png, std::uint32_t size) {
  const std::vector<Chunk> chunks = png_chunks(png);
  // A wrong signature and a truncated chunk both arrive here as an empty list.
  if (chunks.empty()) return "no PNG signature or a truncated chunk";
  std::string list;
  for (const Chunk& c : chunks) list += (list.empty() ? "" : " ") + c.type;
  // The chunk types are joined with spaces and compared as one string, so any extra, missing or
  // reordered chunk fails, for example "IHDR tEXt IDAT IEND".
  if (list != "IHDR IDAT IEND") return "chunks are " + list;
  for (const Chunk& c : chunks)
    if (!c.crc_ok) return "bad CRC in " + c.type;
  // The order check puts IHDR first. Its 13 bytes are width, height, depth, colour type,
  // compression, filter and interlace.
  const Bytes& ihdr = chunks[0].data;
  if (ihdr.size() != 13) return "IHDR is " + std::to_string(ihdr.size()) + " bytes";
  if (be32(ihdr, 0) != size || be32(ihdr, 4) != size)
    return "size is " + std::to_string(be32(ihdr, 0)) + "x" + std::to_string(be32(ihdr, 4));
  if (ihdr[8] != 8) return "bit depth " + std::to_string(ihdr[8]);
  if (ihdr[9] != 6) return "colour type " + std::to_string(ihdr[9]);
  if (ihdr[10] != 0 || ihdr[11] != 0) return "unknown compression or filter method";
  if (ihdr[12] != 0) return "interlaced";
  // chunks[2] is IEND, because the list check above allows exactly three chunks.
  if (!chunks[2].data.empty()) return "IEND carries data";

  // Decoding checks the size again, because data that fails to inflate decodes to 0x0.
  const Decoded d = decode_rgba(png);
  if (d.width != size || d.height != size) return "does not decode";
  // Alpha is every fourth byte from index 3, and i / 4 gives the pixel number.
  for (std::size_t i = 3; i < d.rgba.size(); i += 4)
    if (d.rgba[i] != 255) return "pixel " + std::to_string(i / 4) + " is not opaque";
  auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &d.rgba[(std::size_t{y} * size + x) * 4]; };
  // Every channel of each corner pixel must be below 32, and every channel of the middle pixel
  // must be above 200.
  for (auto [x, y] : {std::pair{0u, 0u}, {size - 1, 0u}, {0u, size - 1}, {size - 1, size - 1}}) {
    const std::uint8_t* p = pixel(x, y);
    if (std::max({p[0], p[1], p[2]}) >= 32) return "the corners are not dark";
  }
  const std::uint8_t* mid = pixel(size / 2, size / 2);
  if (std::min({mid[0], mid[1], mid[2]}) <= 200) return "the middle is not light";
  return "";
}

}  // namespace identity_test
