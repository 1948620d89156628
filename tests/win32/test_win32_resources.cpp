// The executable's resources as Windows reads them: version information, icon
// group and manifest. The same resource script is linked into this test program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<BYTE> own_version_block() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_GT(n, 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    EXPECT_GT(size, 0u);
    std::vector<BYTE> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
    return block;
}

std::wstring string_value(std::vector<BYTE>& block, const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return {};
    return std::wstring(static_cast<const wchar_t*>(value));
}

const BYTE* resource(LPCWSTR type, DWORD* size) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), type);
    if (!found) return nullptr;
    *size = SizeofResource(nullptr, found);
    return static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
}

}  // namespace

TEST(Win32Resources, VersionInformationNamesVelmar) {
    auto block = own_version_block();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(19, 0));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(string_value(block, L"ProductName"), L"Velmar");
    EXPECT_EQ(string_value(block, L"FileDescription"), L"Velmar - equipment setup protocol recorder");
    EXPECT_EQ(string_value(block, L"OriginalFilename"), L"Velmar.exe");
    EXPECT_EQ(string_value(block, L"InternalName"), L"Velmar");
    EXPECT_EQ(string_value(block, L"FileVersion"), L"0.19.1.0");
    EXPECT_EQ(string_value(block, L"ProductVersion"), L"0.19.1.0");
}

TEST(Win32Resources, IconGroupHoldsSevenPngImages) {
    DWORD size = 0;
    const BYTE* group = resource(MAKEINTRESOURCEW(14), &size);  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    ASSERT_GE(size, 6u);
    const WORD count = *reinterpret_cast<const WORD*>(group + 4);
    ASSERT_EQ(count, 7);
    const int sides[] = {16, 24, 32, 48, 64, 128, 256};
    for (int i = 0; i < count; ++i) {
        const BYTE* entry = group + 6 + 14 * i;  // GRPICONDIRENTRY
        EXPECT_EQ(entry[0] == 0 ? 256 : entry[0], sides[i]);
        EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 32);  // bits per pixel
        const WORD id = *reinterpret_cast<const WORD*>(entry + 12);
        HRSRC image = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
        ASSERT_NE(image, nullptr);
        const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, image)));
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 1, 3), "PNG");
    }
}

TEST(Win32Resources, ManifestAsksForNoElevationAndNoDpiAwareness) {
    DWORD size = 0;
    const BYTE* bytes = resource(MAKEINTRESOURCEW(24), &size);  // RT_MANIFEST
    ASSERT_NE(bytes, nullptr);
    const std::string manifest(reinterpret_cast<const char*>(bytes), size);
    EXPECT_NE(manifest.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
    EXPECT_EQ(manifest.find("dpiAware"), std::string::npos);
}
