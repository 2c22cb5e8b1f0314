// Windows builds only: this program is linked the way the executable is
// (tovrel_windows_executable), so it carries the same header flags and resources,
// and it checks them the way Windows reads them: through the loader's own view of
// the running module, the resource and version APIs, and the common-controls
// library that the side-by-side manifest binds.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Entry = std::tuple<unsigned, unsigned, unsigned>;  // type, id, language

// The innermost of three nested enumerations (types, then names, then languages) appends one
// (type, id, language) entry to the vector passed through `out`. A string-named type or name is
// recorded as 0xFFFF, 0xFFFF, so it still shows up as an extra entry in the exact-list comparison
// rather than being dropped.
BOOL CALLBACK on_language(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR out) {
  if (!IS_INTRESOURCE(type) || !IS_INTRESOURCE(name)) {
    reinterpret_cast<std::vector<Entry>*>(out)->emplace_back(0xFFFF, 0xFFFF, language);  // a named entry
  } else {
    reinterpret_cast<std::vector<Entry>*>(out)->emplace_back(static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(type)),
                                                             static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)),
                                                             language);
  }
  // TRUE keeps the enumeration going, so every language of every resource is visited.
  return TRUE;
}
BOOL CALLBACK on_name(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR out) {
  // The results of the nested enumerations are not checked. A failure there only shows up as
  // missing entries in the final comparison.
  EnumResourceLanguagesW(module, type, name, on_language, out);
  return TRUE;
}
BOOL CALLBACK on_type(HMODULE module, LPWSTR type, LONG_PTR out) {
  EnumResourceNamesW(module, type, on_name, out);
  return TRUE;
}

// These are the numeric resource types as plain WORDs, so they can be passed through
// MAKEINTRESOURCEW and compared with Entry values.
constexpr WORD kRtIcon = 3, kRtGroupIcon = 14, kRtManifest = 24;

// Looks up a resource of the running executable (null module) by numeric type and id, under US
// English (1033) only. It returns the mapped bytes and their size, or {nullptr, 0} when nothing is
// found, which callers check before reading.
std::pair<const BYTE*, DWORD> resource(WORD type, WORD id) {
  HRSRC found = FindResourceExW(nullptr, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!found) return {nullptr, 0};
  return {static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found))), SizeofResource(nullptr, found)};
}

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  // The buffer starts at MAX_PATH characters and is cut to the length GetModuleFileNameW returns,
  // so no trailing nulls remain. A return of 0 leaves the path empty.
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

}  // namespace

TEST(WindowsProgram, HeaderMarksAGraphicalRelocatableProgram) {
  // GetModuleHandleW(nullptr) is the load address of the test program, and e_lfanew gives the
  // offset from there to the NT headers. Reading them as 64-bit headers fits the AMD64 check that
  // follows.
  const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  // The relocations must be kept, or the image could not be moved, and the DYNAMIC_BASE flag
  // checked below would have no effect.
  EXPECT_EQ(nt->FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, 0);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(nt->OptionalHeader.MajorSubsystemVersion, 6);
  EXPECT_EQ(nt->OptionalHeader.MinorSubsystemVersion, 0);
  const WORD flags = nt->OptionalHeader.DllCharacteristics;
  for (WORD f : {IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA,
                 IMAGE_DLLCHARACTERISTICS_NX_COMPAT, IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE}) {
    // Each flag is masked on its own, so a failure names the missing flag's hex value.
    EXPECT_EQ(flags & f, f) << std::hex << "flag 0x" << f;
  }
}

TEST(WindowsProgram, ResourceDirectoryHoldsExactlyTheNineResources) {
  std::vector<Entry> got;
  EnumResourceTypesW(nullptr, on_type, reinterpret_cast<LONG_PTR>(&got));
  // Tuples sort by type, then id, then language, so the enumeration order of the API does not
  // matter.
  std::sort(got.begin(), got.end());
  std::vector<Entry> want;
  // The expected list is built already in sorted order: six icons with ids 1 to 6, one group icon,
  // one type 16 entry and one manifest. That makes nine entries, all under language 1033.
  for (unsigned id = 1; id <= 6; ++id) want.emplace_back(3, id, 1033);
  want.emplace_back(14, 32512, 1033);
  want.emplace_back(16, 1, 1033);
  want.emplace_back(24, 1, 1033);
  EXPECT_EQ(got, want);
}

TEST(WindowsProgram, IconGroupIsReadByWindows) {
  const auto [group, group_size] = resource(kRtGroupIcon, 32512);
  ASSERT_NE(group, nullptr);
  // A group directory is a 6-byte header followed by one 14-byte entry per image: 6 + 6 × 14 = 90.
  ASSERT_EQ(group_size, 90u);
  for (WORD id = 1; id <= 6; ++id) {
    const auto [image, size] = resource(kRtIcon, id);
    ASSERT_NE(image, nullptr) << "icon " << id;
    DWORD listed = 0;
    // The image size sits 8 bytes into each entry. For id 3, that is offset 6 + 28 + 8 = 42.
    // memcpy reads it without an aligned load, and the read relies on entry order matching the
    // ids.
    std::memcpy(&listed, group + 6 + 14 * (id - 1) + 8, 4);
    EXPECT_EQ(listed, size) << "icon " << id;
    // Each image must begin with the 8-byte PNG signature.
    EXPECT_EQ(std::memcmp(image, "\x89PNG\r\n\x1a\n", 8), 0) << "icon " << id;
  }
  // The system's own choice of image for a size, from the group.
  const struct {
    int size;
    int id;
  } picks[] = {{16, 1}, {32, 2}, {48, 3}, {64, 4}, {128, 5}, {256, 6}};
  for (const auto& p : picks) {
    // Windows itself picks which image id it would use for a square size from the group. TRUE asks
    // for an icon rather than a cursor, and const_cast is there only because the API parameter is
    // non-const.
    EXPECT_EQ(LookupIconIdFromDirectoryEx(const_cast<BYTE*>(group), TRUE, p.size, p.size, LR_DEFAULTCOLOR), p.id)
        << p.size << " px";
  }
}

TEST(WindowsProgram, VersionBlockAsTheFilePropertiesShowIt) {
  const std::wstring path = own_path();
  DWORD ignored = 0;
  // The version block is read from the executable file on disk through its own path. A size of 0
  // means there is no version block, and the second argument is a required output the test does
  // not use.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x00040004u);
  EXPECT_EQ(fixed->dwFileType, 1u);

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"CompanyName", L"tovrel"},   {L"FileDescription", L"Tovrel Voice"}, {L"FileVersion", L"0.1.0"},
      {L"ProductName", L"Tovrel Voice"}, {L"ProductVersion", L"0.1.0"},
  };
  for (const auto& [key, value] : strings) {
    // The block key is the language word followed by the code-page word, the same pair that
    // Translation is checked to hold below.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &len))
        << std::string(query.begin(), query.end());
    EXPECT_EQ(std::wstring(text), value) << std::string(query.begin(), query.end());
  }
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len));
  // Exactly one translation: two WORDs, the language and then the code page.
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);
}

TEST(WindowsProgram, ManifestBindsCommonControlsVersionSix) {
  const auto [manifest, size] = resource(kRtManifest, 1);
  ASSERT_NE(manifest, nullptr);
  // An exact byte count, so any edit to the manifest text fails here.
  EXPECT_EQ(size, 334u);

  // Bound through the manifest, the loader takes the library from the side-by-side
  // assembly store instead of the system folder. (Its own version report is not
  // used: Wine's copies both answer 5.81.)
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(comctl, path.data(), static_cast<DWORD>(path.size())));
  std::string lower;
  // The path is lowercased to ASCII, and characters of 128 or above become '?', so the searches
  // below ignore case.
  for (wchar_t c : path) lower.push_back(static_cast<char>(c < 128 ? std::tolower(static_cast<int>(c)) : '?'));
  EXPECT_NE(lower.find("\\winsxs\\"), std::string::npos) << lower;
  // The "_6." part matches only a side-by-side folder for major version 6.
  EXPECT_NE(lower.find("microsoft.windows.common-controls_6595b64144ccf1df_6."), std::string::npos) << lower;
  // The shell's task dialog exists only in version 6.
  EXPECT_NE(GetProcAddress(comctl, "TaskDialogIndirect"), nullptr);
}
