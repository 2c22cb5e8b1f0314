// The Windows resources, as MinGW's resource compiler makes them from the resource
// script: the 32-bit .res file is taken apart entry by entry and every figure that
// Windows reads is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <variant>

#include "identity/images.hpp"
#include "manifest/build_app_manifest.hpp"
#include "manifest/window_icon.hpp"
#include "shell/core/manifest.hpp"

using namespace identity_test;

namespace {

constexpr std::uint16_t kRtIcon = 3, kRtGroupIcon = 14, kRtVersion = 16, kRtManifest = 24;
constexpr std::uint16_t kEnglishUs = 1033;
constexpr std::uint32_t kIconSizes[] = {16, 32, 48, 64, 128, 256};

// One entry of the .res file: its ordinal type and name, its language and a copy of its data.
struct Resource {
  std::uint16_t type = 0, id = 0, language = 0;
  Bytes data;
};

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// A type or name field: 0xFFFF and an ordinal, or a zero-terminated UTF-16 name,
// which the program's resources never use.
std::optional<std::uint16_t> ordinal(std::span<const std::uint8_t> b, std::size_t& at) {
  // A 0xFFFF marker is followed by a 16-bit ordinal; together they take 4 bytes.
  if (le16(b, at) == 0xFFFF) {
    const std::uint16_t v = le16(b, at + 2);
    at += 4;
    return v;
  }
  while (at + 2 <= b.size() && le16(b, at) != 0) at += 2;
  // Otherwise the name is skipped through its terminating zero, and nullopt tells the caller it
  // was not an ordinal.
  at += 2;
  return std::nullopt;
}

// The entries of a .res file, or a description of where it is malformed.
std::variant<std::vector<Resource>, std::string> parse_res(std::span<const std::uint8_t> b) {
  // Each entry is DataSize, HeaderSize, type, name, padding to 4 bytes and 16 more bytes of
  // fields. The data follows, then padding to the next 4-byte boundary.
  std::vector<Resource> out;
  std::size_t at = 0;
  while (at < b.size()) {
    if (b.size() - at < 32) return "truncated header at " + std::to_string(at);
    const std::uint32_t data_size = le32(b, at), header_size = le32(b, at + 4);
    // Bounds are checked by subtraction, so a huge size cannot wrap around. A header below 32
    // bytes cannot hold the fields read from it.
    if (header_size < 32 || b.size() - at < header_size || b.size() - at - header_size < data_size)
      return "entry at " + std::to_string(at) + " runs past the end";
    std::size_t p = at + 8;
    const auto type = ordinal(b, p);
    const auto name = ordinal(b, p);
    if (!type || !name) return "a named entry at " + std::to_string(at);
    // Alignment is relative to the entry start. Two ordinals end at offset 16, which is already
    // aligned, giving a 32-byte header.
    p = at + align4(p - at);
    // DataVersion (4), MemoryFlags (2), LanguageId (2), Version (4), Characteristics (4).
    if (p + 16 - at != header_size) return "header size mismatch at " + std::to_string(at);
    Resource r;
    r.type = *type;
    r.id = *name;
    // LanguageId is 6 bytes into the 16-byte tail.
    r.language = le16(b, p + 6);
    r.data.assign(b.begin() + static_cast<std::ptrdiff_t>(at + header_size),
                  b.begin() + static_cast<std::ptrdiff_t>(at + header_size + data_size));
    out.push_back(std::move(r));
    // The next entry starts at the next 4-byte boundary. An entry at 0 with a 32-byte header and
    // 90 bytes of data moves the cursor to 124.
    at = align4(at + header_size + data_size);
  }
  return out;
}

class WindowsResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the .res file was never built, and skipping in SetUp skips the test body
    // as well.
    if (std::string(TOVREL_RES_FILE).empty())
      GTEST_SKIP() << "x86_64-w64-mingw32-windres was not found when the build was configured, so the "
                      "resource script was not compiled";
    const Bytes file = read_file(TOVREL_RES_FILE);
    ASSERT_FALSE(file.empty()) << "cannot read " << TOVREL_RES_FILE;
    auto parsed = parse_res(file);
    ASSERT_TRUE(std::holds_alternative<std::vector<Resource>>(parsed)) << std::get<std::string>(parsed);
    entries_ = std::get<std::vector<Resource>>(std::move(parsed));
    ASSERT_FALSE(entries_.empty());
    // Entry 0 is the empty lead entry and stays out of the lookup; a repeated type and id would
    // keep only the last one. The map holds pointers into entries_, which is not changed
    // afterwards.
    for (std::size_t i = 1; i < entries_.size(); ++i) by_key_[{entries_[i].type, entries_[i].id}] = &entries_[i];
  }

  const Bytes& data(std::uint16_t type, std::uint16_t id) {
    // A missing resource gives this empty buffer instead of failing here, so the later size or
    // content checks report it.
    static const Bytes none;
    const auto it = by_key_.find({type, id});
    return it == by_key_.end() ? none : it->second->data;
  }

  std::vector<Resource> entries_;
  std::map<std::pair<std::uint16_t, std::uint16_t>, const Resource*> by_key_;
};

TEST_F(WindowsResources, ExactlyTheNineResourcesInUsEnglish) {
  // The file opens with the empty entry that marks a 32-bit .res file.
  const Resource& lead = entries_.front();
  EXPECT_EQ(lead.type, 0);
  EXPECT_EQ(lead.id, 0);
  EXPECT_TRUE(lead.data.empty());

  std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> got;
  for (std::size_t i = 1; i < entries_.size(); ++i) got.emplace_back(entries_[i].type, entries_[i].id, entries_[i].language);
  // Sorting makes the comparison independent of the order in which the entries were written.
  std::sort(got.begin(), got.end());
  const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> want = {
      {kRtIcon, 1, kEnglishUs},      {kRtIcon, 2, kEnglishUs},    {kRtIcon, 3, kEnglishUs},
      {kRtIcon, 4, kEnglishUs},      {kRtIcon, 5, kEnglishUs},    {kRtIcon, 6, kEnglishUs},
      {kRtGroupIcon, 32512, kEnglishUs}, {kRtVersion, 1, kEnglishUs}, {kRtManifest, 1, kEnglishUs},
  };
  EXPECT_EQ(got, want);
}

TEST_F(WindowsResources, IconImagesAreTheCommittedPngs) {
  for (std::uint16_t id = 1; id <= 6; ++id) {
    const std::uint32_t size = kIconSizes[id - 1];
    SCOPED_TRACE("icon " + std::to_string(id));
    const Bytes& png = data(kRtIcon, id);
    EXPECT_EQ(check_icon_png(png, size), "");
    const std::string file = "host/windows/icon" + std::to_string(size) + ".png";
    // Each icon resource must be byte-identical to the committed PNG of its size.
    EXPECT_TRUE(png == read_file(source_path(file))) << "differs from " << file;
  }
  // Icon 1, the 16-pixel image, must decode to the compiled-in window icon pixels.
  const Decoded d = decode_rgba(data(kRtIcon, 1));
  const auto pixels = tovrel::window_icon_rgba();
  EXPECT_TRUE(std::equal(d.rgba.begin(), d.rgba.end(), pixels.begin(), pixels.end()));
}

TEST_F(WindowsResources, IconGroupNamesEveryImageWithItsTrueByteCount) {
  const Bytes& g = data(kRtGroupIcon, 32512);
  // A 6-byte header plus six 14-byte entries: 6 + 6*14 = 90. Unlike the .ico directory, each entry
  // ends with a 2-byte resource id rather than a 4-byte file offset.
  ASSERT_EQ(g.size(), 90u);
  EXPECT_EQ(le16(g, 0), 0);
  EXPECT_EQ(le16(g, 2), 1);
  ASSERT_EQ(le16(g, 4), 6);
  for (std::size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    const std::size_t e = 6 + 14 * k;
    const std::uint16_t id = le16(g, e + 12);
    EXPECT_EQ(id, k + 1);
    EXPECT_EQ(g[e], kIconSizes[k] % 256);  // 256 is written as 0
    EXPECT_EQ(g[e + 1], kIconSizes[k] % 256);
    EXPECT_EQ(g[e + 2], 0);
    EXPECT_EQ(g[e + 3], 0);
    EXPECT_EQ(le16(g, e + 4), 1);
    EXPECT_EQ(le16(g, e + 6), 32);
    // The byte count must equal the size of the icon resource that the entry names.
    EXPECT_EQ(le32(g, e + 8), data(kRtIcon, id).size());
    EXPECT_NE(le32(g, e + 8), 0u);
  }
}

// One node of a version block: its key, its value bytes and its children.
struct VersionNode {
  // length covers the whole node, children included. value_length counts UTF-16 units when type is
  // 1 and bytes otherwise.
  std::uint16_t length = 0, value_length = 0, type = 0;
  std::u16string key;
  Bytes value;
  std::vector<VersionNode> children;
};

std::optional<VersionNode> parse_version_node(std::span<const std::uint8_t> b, std::size_t at) {
  if (b.size() - at < 6) return std::nullopt;
  VersionNode n;
  n.length = le16(b, at);
  n.value_length = le16(b, at + 2);
  n.type = le16(b, at + 4);
  const std::size_t end = at + n.length;
  // A node shorter than its own 6-byte header, or one that runs past the buffer, is malformed.
  if (n.length < 6 || end > b.size()) return std::nullopt;
  std::size_t p = at + 6;
  // The key is read up to its terminating zero and never past the node's end.
  for (;; p += 2) {
    if (p + 2 > end) return std::nullopt;
    const std::uint16_t c = le16(b, p);
    if (c == 0) break;
    n.key.push_back(static_cast<char16_t>(c));
  }
  // Padding is relative to the node start. "VS_VERSION_INFO" plus its zero takes 32 bytes from
  // offset 6, ending at 38, which is padded to 40.
  p = at + align4(p + 2 - at);
  // Text values (type 1) count UTF-16 units, so their length is doubled to get bytes.
  const std::size_t value_bytes = n.type == 1 ? std::size_t{n.value_length} * 2 : n.value_length;
  if (p + value_bytes > end) return std::nullopt;
  n.value.assign(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(p + value_bytes));
  p = at + align4(p + value_bytes - at);
  // Whatever follows the value up to the node's end is read as child nodes.
  while (p < end) {
    auto child = parse_version_node(b, p);
    if (!child) return std::nullopt;
    // The next child starts at this child's length rounded up to 4 bytes.
    p = p + align4(child->length);
    n.children.push_back(std::move(*child));
  }
  return n;
}

// Widens each byte to one UTF-16 unit, which matches UTF-16 only for ASCII text such as these
// version strings.
std::u16string u16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// A text value: UTF-16 with its terminating zero.
std::u16string text_value(const VersionNode& n) {
  std::u16string s;
  // Reads the value in pairs of bytes, dropping an odd trailing byte; the terminating zero stays
  // in the result.
  for (std::size_t i = 0; i + 1 < n.value.size(); i += 2) s.push_back(static_cast<char16_t>(le16(n.value, i)));
  return s;
}

TEST_F(WindowsResources, VersionBlock) {
  const Bytes& v = data(kRtVersion, 1);
  ASSERT_EQ(v.size(), 488u);
  const auto root = parse_version_node(v, 0);
  ASSERT_TRUE(root.has_value()) << "malformed version block";
  EXPECT_EQ(root->length, 488);
  EXPECT_EQ(root->key, u"VS_VERSION_INFO");
  EXPECT_EQ(root->type, 0);

  // The fixed part, and its versions against the package's own.
  ASSERT_EQ(root->value.size(), 52u);
  const Bytes& f = root->value;
  const auto version = tovrel::build_app_manifest(tovrel::shell::AssetTable{}).package_info.version;
  // The fixed part holds major << 16 | minor, then patch << 16 with the fourth field 0. For 0.1.0
  // that gives 0x00000001 and 0.
  const std::uint32_t ms = static_cast<std::uint32_t>(version.major << 16 | version.minor);
  const std::uint32_t ls = static_cast<std::uint32_t>(version.patch << 16);
  // The thirteen 32-bit fields in order, with the file date left zero; names labels each field in
  // failure messages.
  const std::uint32_t want[13] = {0xFEEF04BD, 0x00010000, ms, ls, ms, ls, 0x3F, 0, 0x00040004, 1, 0, 0, 0};
  const char* names[13] = {"signature", "struct version", "file version MS", "file version LS",
                           "product version MS", "product version LS", "flags mask", "flags", "OS", "type",
                           "subtype", "date MS", "date LS"};
  for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(le32(f, 4 * i), want[i]) << names[i];
  EXPECT_EQ(ms, 0x00000001u);  // 0.1
  EXPECT_EQ(ls, 0u);           // .0.0

  ASSERT_EQ(root->children.size(), 2u);
  const VersionNode& strings = root->children[0];
  EXPECT_EQ(strings.key, u"StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  const VersionNode& table = strings.children[0];
  EXPECT_EQ(table.key, u"000004b0");
  const std::string vtext = version.to_string();
  const std::vector<std::pair<std::u16string, std::u16string>> want_strings = {
      {u"CompanyName", u"tovrel"},
      {u"FileDescription", u"Tovrel Voice"},
      {u"FileVersion", u16(vtext)},
      {u"ProductName", u"Tovrel Voice"},
      {u"ProductVersion", u16(vtext)},
  };
  std::vector<std::pair<std::u16string, std::u16string>> got_strings;
  for (const VersionNode& s : table.children) {
    // Every string must be a text value ending in its zero, which is removed before the
    // comparison.
    EXPECT_EQ(s.type, 1) << "a text value";
    const std::u16string value = text_value(s);
    ASSERT_FALSE(value.empty());
    EXPECT_EQ(value.back(), u'\0') << "terminating zero";
    got_strings.emplace_back(s.key, value.substr(0, value.size() - 1));
  }
  EXPECT_EQ(got_strings, want_strings);
  EXPECT_EQ(vtext, "0.1.0");

  const VersionNode& vars = root->children[1];
  EXPECT_EQ(vars.key, u"VarFileInfo");
  ASSERT_EQ(vars.children.size(), 1u);
  EXPECT_EQ(vars.children[0].key, u"Translation");
  EXPECT_EQ(vars.children[0].type, 0);
  // The translation value must be exactly these four bytes.
  EXPECT_EQ(vars.children[0].value, (Bytes{0x00, 0x00, 0xB0, 0x04}));
}

TEST_F(WindowsResources, SideBySideManifest) {
  const Bytes& m = data(kRtManifest, 1);
  const std::string text(m.begin(), m.end());
  // The manifest is compared as one line, with the exact spacing it was written with.
  EXPECT_EQ(text,
            " <assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">  <dependency>"
            "  <dependentAssembly>  <assemblyIdentity  type=\"win32\"  name=\"Microsoft.Windows.Common-Controls\""
            "  version=\"6.0.0.0\"  processorArchitecture=\"*\"  publicKeyToken=\"6595b64144ccf1df\""
            "  language=\"*\"  />  </dependentAssembly>  </dependency>  </assembly> ");
  EXPECT_EQ(m.size(), 334u);
  EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](std::uint8_t c) { return c >= 0x20 && c < 0x7f; }))
      << "one line of printable ASCII: no byte-order mark, no line break";
  // The compiled resource must equal the committed manifest file byte for byte.
  EXPECT_TRUE(m == read_file(source_path("host/windows/tovrel-call.manifest"))) << "differs from the file";
}

}  // namespace
