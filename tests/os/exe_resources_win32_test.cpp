// The launcher's file as Windows shows it: this test program links the launcher's own resources
// and reads them back the way Explorer and the loader do.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/version.hpp"
#include "os/system.hpp"
#include "os/wide_text.hpp"

namespace carrowind {
namespace {

// Looks a name up in the string table of one language and code page, given by the hex digits in
// the query. A name missing there gives an empty string, which then fails the caller's comparison.
std::string version_string(const std::vector<unsigned char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  // An empty value is caught here because length - 1 would otherwise wrap around to a huge size.
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) {
    return {};
  }
  // The length counts the closing null: "1.2" is reported as 4 and 3 characters are kept. The
  // value points into info, which must outlive this read.
  return narrow(std::wstring_view(static_cast<const wchar_t*>(value), length - 1));
}

TEST(WindowsExeResources, VersionInformationNamesTheProductItsVersionAndPublisher) {
  const std::wstring exe = current_executable_path().wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0U);
  std::vector<unsigned char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  EXPECT_EQ(version_string(info, L"ProductName"), "Carrowind Launcher");
  EXPECT_EQ(version_string(info, L"ProductVersion"), std::string(LAUNCHER_VERSION));
  EXPECT_EQ(version_string(info, L"CompanyName"), CARROWIND_EXPECTED_PUBLISHER);
  EXPECT_EQ(version_string(info, L"OriginalFilename"), "carrowind-launcher.exe");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root block is binary, kept apart from the strings above, so the two versions could
  // disagree.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half of the two numbers holds one component: 0x00010002 and 0x00030000 give "1.2.3". The
  // fourth component is left out.
  const std::string numbers = std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwProductVersionLS));
  // A prefix is enough, so a launcher version may carry a suffix that the numeric fields cannot
  // hold.
  EXPECT_TRUE(std::string(LAUNCHER_VERSION).starts_with(numbers)) << numbers;
}

// The icon group lists every size the shell asks for, up to the 256-pixel tile.
TEST(WindowsExeResources, TheIconHasEverySizeTheShellShows) {
#pragma pack(push, 2)
  // Entries lie 14 bytes apart in the resource. Without the packing the compiler would pad the
  // struct to 16, and every entry after the first would be read from the wrong place.
  struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
  };
#pragma pack(pop)
  const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(found, nullptr);
  const auto* group = static_cast<const WORD*>(LockResource(LoadResource(nullptr, found)));
  // Three words precede the entries, and the third is their count.
  const WORD count = group[2];
  const auto* entries = reinterpret_cast<const GroupEntry*>(group + 3);
  std::vector<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    // A byte cannot hold 256, so the format stores that width as 0.
    sizes.push_back(entries[i].width == 0 ? 256 : entries[i].width);
    EXPECT_EQ(entries[i].bits, 32);
  }
  // The order counts too: the group has to list its images from smallest to largest.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

TEST(WindowsExeResources, TheManifestAsksForWhatTheLauncherNeeds) {
  const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  // The length is passed explicitly because resource data need not end in a null.
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                             SizeofResource(nullptr, found));
  // These are matched as exact text, so even a harmless change of spacing or attribute order in
  // the manifest fails here.
  for (const char* wanted :
       {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "level=\"asInvoker\"",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
  }
}

}  // namespace
}  // namespace carrowind
