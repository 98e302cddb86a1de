// The program's resources as Windows finds them in the executable they are linked into.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "zra_version.h"

namespace {

// The resource's bytes, or nothing.
std::string_view resource(const wchar_t* type, int id) {
  // Looks the resource up in the running executable, through the null module handle. A missing
  // resource yields an empty view, which the callers' size checks then catch.
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
  if (found == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  // The view points at the locked resource data, with the length SizeofResource reports.
  return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(nullptr, found)};
}

#pragma pack(push, 2)
// Mirrors one group entry as stored, packed to two-byte alignment so each entry is 14 bytes. That
// lets each entry be copied straight out of the byte view.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(WindowsResources, TheIconGroupHoldsSixPngImagesInOrder) {
  const std::string_view group = resource(MAKEINTRESOURCEW(14), 32512);  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6u);
  // The group starts with three 16-bit words: the second tells an icon from a cursor, and the
  // third counts the entries.
  WORD header[3];
  std::memcpy(header, group.data(), sizeof header);
  EXPECT_EQ(header[1], 1) << "an icon, not a cursor";
  ASSERT_EQ(header[2], 6);
  // Six header bytes plus six 14-byte entries make 90 bytes, with nothing trailing.
  ASSERT_EQ(group.size(), 6 + 6 * sizeof(GroupIconEntry));
  std::vector<int> sizes;
  for (int i = 0; i < 6; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    // A width byte of 0 stands for 256, which one byte cannot hold; 256 is the last size expected.
    const int size = entry.width == 0 ? 256 : entry.width;
    sizes.push_back(size);
    const std::string_view image = resource(MAKEINTRESOURCEW(3), entry.id);  // RT_ICON
    EXPECT_EQ(image.size(), entry.bytes) << size;
    EXPECT_TRUE(image.starts_with("\x89PNG\r\n\x1a\n")) << size << " px is not PNG";
  }
  // Checks the order the entries are stored in, not only which sizes are present.
  EXPECT_EQ(sizes, (std::vector<int>{32, 16, 24, 48, 64, 256}));
  // The system picks the size it is asked for out of the group.
  for (int size : {16, 32, 48, 256}) {
    HICON icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512),
                                                 IMAGE_ICON, size, size, 0));
    EXPECT_NE(icon, nullptr) << size;
    if (icon) ::DestroyIcon(icon);
  }
}

TEST(WindowsResources, TheVersionRecordNamesTheProduct) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const DWORD size = ::GetFileVersionInfoSizeW(self, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(self, 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The most significant dword holds major in its high 16 bits and minor in its low 16 bits; for
  // example, version 1.2 gives 0x00010002.
  const DWORD version_ms = ZRA_VERSION_MAJOR << 16 | ZRA_VERSION_MINOR;
  EXPECT_EQ(fixed->dwFileVersionMS, version_ms);
  // Patch sits in the high half of the least significant dword, so the low half must be zero.
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(ZRA_VERSION_PATCH << 16));
  EXPECT_EQ(fixed->dwProductVersionMS, version_ms);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"ProductName", L"ZRA Player"},
      {L"FileDescription", L"ZRA Player"},
      {L"ProductVersion", L"" ZRA_VERSION_TEXT},
      {L"FileVersion", L"" ZRA_VERSION_TEXT},
      {L"CompanyName", L"zra"},
  };
  for (const auto& [key, expected] : strings) {
    // The string keys are looked up under one fixed translation block, so a record stored under
    // any other block fails the ASSERT.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    wchar_t* value = nullptr;
    ASSERT_TRUE(::VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        << std::string(query.begin(), query.end());
    EXPECT_EQ(std::wstring(value), expected);
  }
}

TEST(WindowsResources, TheManifestAsksForCommonControls6) {
  const std::string_view manifest = resource(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls")"), std::string_view::npos);
  EXPECT_NE(manifest.find(R"(version="6.0.0.0")"), std::string_view::npos);
}

}  // namespace
