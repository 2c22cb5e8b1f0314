// The program's identity: package values, the compiled-in window icon, and the
// images of the mark that the program, its page and its packaging carry.
#include <gtest/gtest.h>

#include <algorithm>

#include "identity/images.hpp"
#include "manifest/build_app_manifest.hpp"
#include "manifest/window_icon.hpp"
#include "shell/core/manifest.hpp"

using namespace identity_test;

namespace {
// Builds the manifest from an empty asset table, so only compiled-in values are in it.
tovrel::shell::AppManifest make() { return tovrel::build_app_manifest(tovrel::shell::AssetTable{}); }
}  // namespace

TEST(PackageIdentity, NameIsItsOwnCopyAndTheRestIsCompiledInText) {
  const auto a = make(), b = make();
  const auto& p = a.package_info;
  ASSERT_EQ(p.name, "Tovrel Voice");
  ASSERT_TRUE(a.config.product_name.has_value());
  // The package name must be stored in its own buffer, shared neither with the product name nor
  // with the first window title.
  const void* name = p.name.data();
  EXPECT_NE(name, static_cast<const void*>(a.config.product_name->data()));
  EXPECT_NE(name, static_cast<const void*>(a.config.app_settings.windows.at(0).title.data()));

  // Two builds refer to the very same text rather than to copies of it.
  EXPECT_EQ(p.authors.data(), b.package_info.authors.data());
  // Equal data pointers across two separate builds show these fields refer to one static text.
  EXPECT_EQ(p.description.data(), b.package_info.description.data());
  EXPECT_EQ(p.package_name.data(), b.package_info.package_name.data());
  EXPECT_EQ(p.description.size(), 11u);
  EXPECT_EQ(p.package_name.size(), 11u);

  EXPECT_EQ(p.version.to_string(), "0.1.0");
  // version_text must be the package version written as text.
  EXPECT_EQ(a.config.version_text, std::optional<std::string>(p.version.to_string()));
}

TEST(WindowIcon, SixteenBySixteenOpaquePixelsReferredToNotCopied) {
  const auto pixels = tovrel::window_icon_rgba();
  ASSERT_EQ(pixels.size(), 1024u);
  // Every fourth byte from index 3 is alpha, and all 256 pixels must be fully opaque.
  for (std::size_t i = 3; i < pixels.size(); i += 4) ASSERT_EQ(pixels[i], 255) << "pixel " << i / 4;
  // Two calls return views of the same storage.
  EXPECT_EQ(tovrel::window_icon_rgba().data(), pixels.data());

  const auto m = make();
  ASSERT_TRUE(m.window_icon.has_value());
  EXPECT_EQ(m.window_icon->width, 16u);
  EXPECT_EQ(m.window_icon->height, 16u);
  // The manifest's icon refers to those same pixels instead of holding a copy of them.
  EXPECT_EQ(m.window_icon->rgba.data(), pixels.data());
  EXPECT_EQ(m.window_icon->rgba.size(), 1024u);
}

TEST(WindowIcon, IsTheDecodedSixteenPixelResourceImage) {
  const Bytes png = read_file(source_path("host/windows/icon16.png"));
  const Decoded d = decode_rgba(png);
  ASSERT_EQ(d.width, 16u);
  ASSERT_EQ(d.height, 16u);
  const auto pixels = tovrel::window_icon_rgba();
  // The committed 16-pixel PNG must decode to exactly the compiled-in pixels.
  EXPECT_TRUE(std::equal(d.rgba.begin(), d.rgba.end(), pixels.begin(), pixels.end()));
}

// Every image of the mark, with the size it must have.
TEST(MarkImages, AreOpaqueRgbaPngsOfTheirSizes) {
  const struct {
    const char* path;
    std::uint32_t size;
  } images[] = {
      {"host/windows/icon16.png", 16},   {"host/windows/icon32.png", 32},   {"host/windows/icon48.png", 48},
      {"host/windows/icon64.png", 64},   {"host/windows/icon128.png", 128}, {"host/windows/icon256.png", 256},
      {"host/icons/32x32.png", 32},      {"host/icons/128x128.png", 128},   {"host/icons/128x128@2x.png", 256},
      {"src/icon.png", 128},
  };
  for (const auto& i : images) {
    const Bytes png = read_file(source_path(i.path));
    // An empty read means the file is missing.
    ASSERT_FALSE(png.empty()) << i.path;
    EXPECT_EQ(check_icon_png(png, i.size), "") << i.path;
  }
}

TEST(MarkImages, IcoHoldsTheSixSizesAsPngEntries) {
  const Bytes ico = read_file(source_path("host/icons/icon.ico"));
  ASSERT_GE(ico.size(), 6u);
  // ICO header: a reserved 0, then type 1, then the entry count.
  EXPECT_EQ(le16(ico, 0), 0);
  EXPECT_EQ(le16(ico, 2), 1);
  ASSERT_EQ(le16(ico, 4), 6);
  // The header and all six 16-byte directory entries must fit before any entry is read.
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  const std::uint32_t sizes[] = {16, 32, 48, 64, 128, 256};
  // Images are expected back to back straight after the directory, so the first one starts at 6 +
  // 6*16 = 102.
  std::size_t expected_offset = 6 + 6 * 16;
  for (std::size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    const std::size_t e = 6 + 16 * k;
    // Width and height bytes hold the size modulo 256, so 256 is stored as 0.
    EXPECT_EQ(ico[e], sizes[k] % 256);
    EXPECT_EQ(ico[e + 1], sizes[k] % 256);
    EXPECT_EQ(ico[e + 2], 0);  // colours
    EXPECT_EQ(ico[e + 3], 0);
    EXPECT_EQ(le16(ico, e + 4), 1);   // planes
    EXPECT_EQ(le16(ico, e + 6), 32);  // bits per pixel
    // Each entry ends with the image's byte count and then its file offset.
    const std::uint32_t bytes = le32(ico, e + 8), offset = le32(ico, e + 12);
    EXPECT_EQ(offset, expected_offset);
    // The image must lie entirely inside the file before it is viewed as a span.
    ASSERT_LE(std::size_t{offset} + bytes, ico.size());
    const std::span<const std::uint8_t> image(ico.data() + offset, bytes);
    EXPECT_EQ(check_icon_png(image, sizes[k]), "");
    expected_offset = std::size_t{offset} + bytes;
  }
  // The last image must end exactly at the end of the file, with no trailing bytes.
  EXPECT_EQ(expected_offset, ico.size());
}
