// Renders the program's mark into every image that the program, its page and its
// packaging carry, and writes the Windows icon group that lists the resource images.
//   render_mark <root>
// writes, below <root>:
//   host/windows/icon16.png ... icon256.png   the executable's icon images (6 sizes)
//   host/windows/icon-group.bin               the icon group resource naming them
//   host/icons/32x32.png, 128x128.png, 128x128@2x.png, icon.ico   the bundle icons
//   src/icon.png                              the page's icon (128 px)
//
// The mark is described once, below, as vector geometry; every image is rendered
// from it. The output depends on nothing but this file and zlib: coverage is
// computed in integers, and the PNG writer emits no time stamps or text chunks, so
// rendering twice gives the same bytes.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- The mark ---------------------------------------------------------------
// A voice level meter: five pill-shaped bars, the middle one tallest and the outer
// ones shortest, light on a near-black square.
//
// The bars are laid out on a grid of whole cells, so that their straight edges fall
// between pixels at the size the grid is made for. The icon images use a 16-cell
// grid: at 16 px the bars are 2 pixels wide with 1-pixel gaps and a 1-pixel margin,
// and every larger icon size is a whole multiple of it. The page shows its icon
// scaled down to 20 px without smoothing, which keeps one pixel from the middle of
// every 6.4-pixel cell of a 20-cell grid; the page's icon therefore puts the same
// bars on that grid, with a wider margin, and shows there exactly as crisp as the
// 16-pixel icon instead of with uneven bars and notched ends.

struct Layout {
  std::int64_t grid;                     // cells along each side of the square
  std::int64_t bar, gap;                 // bar width and the gap between bars, in cells
  std::array<std::int64_t, 3> heights;   // outer, middle and centre bar, in cells
};

constexpr Layout kIconLayout{16, 2, 1, {4, 8, 12}};
constexpr Layout kPageLayout{20, 2, 1, {4, 8, 12}};

struct Bar {  // a vertical pill: a rectangle with caps of half its width, in cells
  std::int64_t x0, y0, x1, y1;
};

constexpr std::array<Bar, 5> bars(const Layout& l) {
  std::array<Bar, 5> out{};
  const std::int64_t left = (l.grid - (5 * l.bar + 4 * l.gap)) / 2;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t h = l.heights[i < 3 ? i : 4 - i];
    const std::int64_t x0 = left + static_cast<std::int64_t>(i) * (l.bar + l.gap);
    out[i] = {x0, (l.grid - h) / 2, x0 + l.bar, (l.grid + h) / 2};
  }
  return out;
}

// Every edge on a whole cell: the bars must centre without half cells.
constexpr bool centred(const Layout& l) {
  if ((l.grid - (5 * l.bar + 4 * l.gap)) % 2 != 0 || l.bar % 2 != 0) return false;
  for (std::int64_t h : l.heights)
    if ((l.grid - h) % 2 != 0 || h < l.bar) return false;
  return true;
}
static_assert(centred(kIconLayout) && centred(kPageLayout));

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kBackground{0x0b, 0x0c, 0x10};
constexpr Rgb kGlyph{0xe8, 0xe9, 0xee};

// Samples per pixel along each axis; 16 x 16 = 256 coverage levels.
constexpr std::int64_t kSamples = 16;

// RGBA rows, top to bottom, alpha 255 everywhere.
Bytes render(const Layout& layout, std::int64_t size) {
  const std::array<Bar, 5> shape = bars(layout);
  Bytes rgba(static_cast<std::size_t>(size * size * 4));
  // The sample (p + (s + 1/2) / kSamples) pixels from the edge lies that times
  // grid / size cells from it. Everything is scaled by 2 * size * kSamples so that
  // the arithmetic stays in integers.
  const std::int64_t scale = 2 * size * kSamples;
  auto sample_pos = [&](std::int64_t pixel, std::int64_t sub) {
    return (2 * (pixel * kSamples + sub) + 1) * layout.grid;
  };
  for (std::int64_t py = 0; py < size; ++py) {
    for (std::int64_t px = 0; px < size; ++px) {
      std::int64_t covered = 0;
      for (std::int64_t sy = 0; sy < kSamples; ++sy) {
        const std::int64_t y = sample_pos(py, sy);
        for (std::int64_t sx = 0; sx < kSamples; ++sx) {
          const std::int64_t x = sample_pos(px, sx);
          for (const Bar& b : shape) {
            const std::int64_t r = (b.x1 - b.x0) * scale / 2;
            const std::int64_t cx = (b.x0 + b.x1) * scale / 2;
            const std::int64_t top = b.y0 * scale + r, bottom = b.y1 * scale - r;
            const std::int64_t dx = x - cx;
            const std::int64_t dy = y < top ? top - y : (y > bottom ? y - bottom : 0);
            if (dx * dx + dy * dy < r * r) {
              ++covered;
              break;
            }
          }
        }
      }
      constexpr std::int64_t full = kSamples * kSamples;
      auto mix = [&](std::uint8_t bg, std::uint8_t fg) {
        return static_cast<std::uint8_t>((bg * (full - covered) + fg * covered + full / 2) / full);
      };
      std::uint8_t* p = &rgba[static_cast<std::size_t>((py * size + px) * 4)];
      p[0] = mix(kBackground.r, kGlyph.r);
      p[1] = mix(kBackground.g, kGlyph.g);
      p[2] = mix(kBackground.b, kGlyph.b);
      p[3] = 255;
    }
  }
  return rgba;
}

// ---- PNG: signature, IHDR, one IDAT, IEND; nothing else ----------------------

void put32be(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put16le(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32le(Bytes& out, std::uint32_t v) {
  put16le(out, v & 0xffff);
  put16le(out, v >> 16);
}

void put_chunk(Bytes& out, const char (&type)[5], const Bytes& data) {
  put32be(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put32be(out, static_cast<std::uint32_t>(crc));
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Each row gets the filter whose output has the smallest sum of magnitudes, the
// usual heuristic; ties go to the lower filter number.
Bytes filter_rows(const Bytes& rgba, std::uint32_t size) {
  const std::size_t stride = std::size_t{size} * 4;
  Bytes out;
  out.reserve((stride + 1) * size);
  const Bytes zero(stride, 0);
  for (std::uint32_t y = 0; y < size; ++y) {
    const std::uint8_t* row = &rgba[y * stride];
    const std::uint8_t* up = y == 0 ? zero.data() : &rgba[(y - 1) * stride];
    std::array<Bytes, 5> candidates;
    std::size_t best = 0;
    long best_cost = -1;
    for (std::size_t f = 0; f < candidates.size(); ++f) {
      Bytes& c = candidates[f];
      c.resize(stride);
      long cost = 0;
      for (std::size_t i = 0; i < stride; ++i) {
        const int a = i >= 4 ? row[i - 4] : 0, b = up[i], d = i >= 4 ? up[i - 4] : 0;
        const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, d);
        c[i] = static_cast<std::uint8_t>(row[i] - pred);
        cost += c[i] < 128 ? c[i] : 256 - c[i];
      }
      if (best_cost < 0 || cost < best_cost) {
        best_cost = cost;
        best = f;
      }
    }
    out.push_back(static_cast<std::uint8_t>(best));
    out.insert(out.end(), candidates[best].begin(), candidates[best].end());
  }
  return out;
}

Bytes encode_png(const Bytes& rgba, std::uint32_t size) {
  const Bytes raw = filter_rows(rgba, size);
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) !=
      Z_OK) {
    std::cerr << "render_mark: compression failed\n";
    std::exit(1);
  }
  packed.resize(packed_size);

  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32be(ihdr, size);
  put32be(ihdr, size);
  ihdr.push_back(8);  // bits per channel
  ihdr.push_back(6);  // colour type: RGBA
  ihdr.push_back(0);  // deflate
  ihdr.push_back(0);  // adaptive filtering
  ihdr.push_back(0);  // not interlaced
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

// ---- Icon directories ---------------------------------------------------------

struct Icon {
  std::uint32_t size;
  Bytes png;
};

// An icon directory entry stores 256 as 0.
std::uint8_t dimension_byte(std::uint32_t size) { return static_cast<std::uint8_t>(size >= 256 ? 0 : size); }

void put_entry_head(Bytes& out, std::uint32_t size, std::size_t bytes) {
  out.push_back(dimension_byte(size));
  out.push_back(dimension_byte(size));
  out.push_back(0);  // colour count: not a palette image
  out.push_back(0);  // reserved
  put16le(out, 1);   // planes
  put16le(out, 32);  // bits per pixel
  put32le(out, static_cast<std::uint32_t>(bytes));
}

// The .ico file: directory, 16-byte entries with file offsets, then the PNGs.
Bytes encode_ico(const std::vector<Icon>& icons) {
  Bytes out;
  put16le(out, 0);
  put16le(out, 1);
  put16le(out, static_cast<std::uint32_t>(icons.size()));
  std::size_t offset = 6 + 16 * icons.size();
  for (const Icon& i : icons) {
    put_entry_head(out, i.size, i.png.size());
    put32le(out, static_cast<std::uint32_t>(offset));
    offset += i.png.size();
  }
  for (const Icon& i : icons) out.insert(out.end(), i.png.begin(), i.png.end());
  return out;
}

// The icon group resource: the same directory with 14-byte entries that name the
// RT_ICON resource ids (1, 2, ... in order) instead of file offsets.
Bytes encode_group(const std::vector<Icon>& icons) {
  Bytes out;
  put16le(out, 0);
  put16le(out, 1);
  put16le(out, static_cast<std::uint32_t>(icons.size()));
  std::uint32_t id = 1;
  for (const Icon& i : icons) {
    put_entry_head(out, i.size, i.png.size());
    put16le(out, id++);
  }
  return out;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "render_mark: cannot write " << path << "\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: render_mark <root>\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];

  std::vector<Icon> icons;
  for (std::uint32_t size : {16u, 32u, 48u, 64u, 128u, 256u}) icons.push_back({size, encode_png(render(kIconLayout, size), size)});
  auto png_of = [&](std::uint32_t size) -> const Bytes& {
    for (const Icon& i : icons)
      if (i.size == size) return i.png;
    std::abort();
  };

  for (const Icon& i : icons) write_file(root / "host/windows" / ("icon" + std::to_string(i.size) + ".png"), i.png);
  write_file(root / "host/windows/icon-group.bin", encode_group(icons));
  write_file(root / "host/icons/32x32.png", png_of(32));
  write_file(root / "host/icons/128x128.png", png_of(128));
  write_file(root / "host/icons/128x128@2x.png", png_of(256));
  write_file(root / "host/icons/icon.ico", encode_ico(icons));
  write_file(root / "src/icon.png", encode_png(render(kPageLayout, 128), 128));
  return 0;
}
