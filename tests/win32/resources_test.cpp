// corvane.exe's Windows resources, read back by the system from this program's own module,
// which links the same compiled resource object: the string table, the icon's images, the
// version and the application manifest, and what the loader made of the manifest. And
// corvane-cli.exe's version and manifest, read from the built program.

#include "platform/win32/windows_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "res/resources.h"

namespace {

namespace res = corvane::res;

::HMODULE Self() {
    return ::GetModuleHandleW(nullptr);
}

// The resource types are integer resources: the same value whatever the character width
// the headers were told to use.
::LPCWSTR Type(::LPSTR integer_resource) {
    return reinterpret_cast<::LPCWSTR>(integer_resource);
}

// A resource of a module (this one unless told) as the loader maps it; empty when it is
// missing.
std::span<const unsigned char> Resource(int id, ::LPCWSTR type, ::HMODULE module = Self()) {
    ::HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
        return {};
    }
    const void* data = ::LockResource(::LoadResource(module, found));
    return {static_cast<const unsigned char*>(data), ::SizeofResource(module, found)};
}

std::u16string Utf16(const wchar_t* text) {
    return text == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(text));
}

TEST(Win32Resources, StringTableHoldsTheTextsTheProgramLoads) {
    for (int id : {res::IDS_SOCKETS_INIT_FAILED}) {
        SCOPED_TRACE(id);
        wchar_t text[256] = {};
        int length = ::LoadStringW(Self(), static_cast<::UINT>(id), text, 256);
        ASSERT_GT(length, 0) << "no string " << id << ", error " << ::GetLastError();
        EXPECT_LT(length, 255) << "the text was cut to the buffer";
        EXPECT_EQ(Utf16(text), res::LoadString(id));
    }
}

// The icon group's directory as it is stored in the module (2-byte packing).
#pragma pack(push, 2)
struct GroupIconHeader {
    ::WORD reserved;
    ::WORD type;
    ::WORD count;
};
struct GroupIconEntry {
    ::BYTE width;  // 0 for 256
    ::BYTE height;
    ::BYTE colours;
    ::BYTE reserved;
    ::WORD planes;
    ::WORD bit_count;
    ::DWORD bytes;
    ::WORD id;  // the RT_ICON resource holding the image
};
#pragma pack(pop)
static_assert(sizeof(GroupIconHeader) == 6 && sizeof(GroupIconEntry) == 14);

// An icon rather than a cursor, where the functions ask (Windows' TRUE).
constexpr ::BOOL kIcon = 1;

constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t BigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The size of an icon as the system made it, from its colour bitmap.
::SIZE IconSize(::HICON icon) {
    ::ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) {
        return {0, 0};
    }
    ::BITMAP bitmap{};
    ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    return {bitmap.bmWidth, bitmap.bmHeight};
}

class Win32IconTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_group = Resource(res::IDR_MAINFRAME, Type(RT_GROUP_ICON));
        ASSERT_GE(m_group.size(), sizeof(GroupIconHeader)) << "no icon group " << res::IDR_MAINFRAME;
        std::memcpy(&m_header, m_group.data(), sizeof m_header);
        ASSERT_EQ(m_group.size(), sizeof m_header + m_header.count * sizeof(GroupIconEntry));
        m_entries.resize(m_header.count);
        std::memcpy(m_entries.data(), m_group.data() + sizeof m_header, m_entries.size() * sizeof(GroupIconEntry));
    }

    static int Side(const GroupIconEntry& entry) { return entry.width == 0 ? 256 : entry.width; }

    std::span<const unsigned char> m_group;
    GroupIconHeader m_header{};
    std::vector<GroupIconEntry> m_entries;
};

TEST_F(Win32IconTest, HoldsFourSquareFullColourImages) {
    EXPECT_EQ(m_header.type, 1) << "1 is an icon, 2 a cursor";
    std::multiset<int> sides;
    for (const GroupIconEntry& entry : m_entries) {
        SCOPED_TRACE(Side(entry));
        sides.insert(Side(entry));
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.bit_count, 32);
    }
    EXPECT_EQ(sides, (std::multiset<int>{16, 32, 48, 256}));
}

// Each image as stored: the 256 px one a PNG of 8-bit RGBA, the small ones 32-bit bitmaps
// whose height counts the colour image and its mask.
TEST_F(Win32IconTest, StoresTheLargeImageAsPngAndTheSmallOnesAsBitmaps) {
    for (const GroupIconEntry& entry : m_entries) {
        const int side = Side(entry);
        SCOPED_TRACE(side);
        std::span<const unsigned char> image = Resource(entry.id, Type(RT_ICON));
        ASSERT_EQ(image.size(), entry.bytes);
        ASSERT_GE(image.size(), 40u);
        bool png = std::memcmp(image.data(), kPngSignature, sizeof kPngSignature) == 0;
        if (side == 256) {
            ASSERT_TRUE(png);
            // The IHDR chunk follows the signature: length, type, width, height, depth, colour type.
            EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(image.data()) + 12, 4), "IHDR");
            EXPECT_EQ(BigEndian32(image.data() + 16), 256u);
            EXPECT_EQ(BigEndian32(image.data() + 20), 256u);
            EXPECT_EQ(image[24], 8) << "bits per channel";
            EXPECT_EQ(image[25], 6) << "colour type 6 is RGBA";
        } else {
            ASSERT_FALSE(png);
            ::BITMAPINFOHEADER header{};
            std::memcpy(&header, image.data(), sizeof header);
            EXPECT_EQ(header.biSize, sizeof header);
            EXPECT_EQ(header.biWidth, side);
            EXPECT_EQ(header.biHeight, 2 * side);
            EXPECT_EQ(header.biBitCount, 32);
            EXPECT_EQ(header.biCompression, static_cast<::DWORD>(BI_RGB));
            const std::size_t mask_row = ((side + 31) / 32) * 4;
            EXPECT_EQ(image.size(), sizeof header + std::size_t(side) * side * 4 + mask_row * side);
        }
    }
}

// The system picks each size's own image from the group, and decodes it at that size:
// the way it chooses an icon for a window's title bar, taskbar or Explorer.
TEST_F(Win32IconTest, SystemFindsAndDecodesEachSize) {
    for (const GroupIconEntry& entry : m_entries) {
        const int side = Side(entry);
        SCOPED_TRACE(side);
        int chosen = ::LookupIconIdFromDirectoryEx(const_cast<::PBYTE>(m_group.data()), kIcon, side, side,
                                                   LR_DEFAULTCOLOR);
        EXPECT_EQ(chosen, entry.id);

        std::span<const unsigned char> image = Resource(entry.id, Type(RT_ICON));
        ::HICON decoded = ::CreateIconFromResourceEx(const_cast<::PBYTE>(image.data()),
                                                     static_cast<::DWORD>(image.size()), kIcon, 0x00030000, side,
                                                     side, LR_DEFAULTCOLOR);
        ASSERT_NE(decoded, nullptr) << "error " << ::GetLastError();
        ::SIZE size = IconSize(decoded);
        EXPECT_EQ(size.cx, side);
        EXPECT_EQ(size.cy, side);
        ::DestroyIcon(decoded);

        ::HANDLE loaded = ::LoadImageW(Self(), MAKEINTRESOURCEW(res::IDR_MAINFRAME), IMAGE_ICON, side, side,
                                       LR_DEFAULTCOLOR);
        ASSERT_NE(loaded, nullptr) << "error " << ::GetLastError();
        size = IconSize(static_cast<::HICON>(loaded));
        EXPECT_EQ(size.cx, side);
        EXPECT_EQ(size.cy, side);
        ::DestroyIcon(static_cast<::HICON>(loaded));
    }
}

// A program whose version resource is read, and the names it gives.
struct VersionedProgram {
    const wchar_t* path;  // null: this very file, which carries corvane.exe's resources
    std::u16string description;
    std::u16string internalName;
    std::u16string originalName;
};

void PrintTo(const VersionedProgram& program, std::ostream* out) {
    *out << std::string(program.originalName.begin(), program.originalName.end());
}

// The version resource of a program, as Explorer's properties page reads it.
class Win32VersionTest : public ::testing::TestWithParam<VersionedProgram> {
protected:
    void SetUp() override {
        wchar_t path[MAX_PATH] = {};
        if (GetParam().path != nullptr) {
            ::lstrcpynW(path, GetParam().path, MAX_PATH);
        } else {
            ASSERT_GT(::GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
        }
        ::DWORD ignored = 0;
        ::DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
        ASSERT_GT(size, 0u) << "no version resource, error " << ::GetLastError();
        m_block.resize(size);
        ASSERT_TRUE(::GetFileVersionInfoW(path, 0, size, m_block.data())) << "error " << ::GetLastError();
    }

    // The value under a path of the block, or nothing.
    std::span<const unsigned char> Query(const std::wstring& sub_block) {
        void* value = nullptr;
        ::UINT length = 0;
        if (!::VerQueryValueW(m_block.data(), sub_block.c_str(), &value, &length) || value == nullptr) {
            return {};
        }
        return {static_cast<const unsigned char*>(value), length};
    }

    std::vector<unsigned char> m_block;
};

TEST_P(Win32VersionTest, FixedPartIsVersion0_8OfAnApplication) {
    std::span<const unsigned char> fixed = Query(L"\\");
    ASSERT_EQ(fixed.size(), sizeof(::VS_FIXEDFILEINFO));
    ::VS_FIXEDFILEINFO info{};
    std::memcpy(&info, fixed.data(), sizeof info);
    EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
    // 0.8.0.0: major and minor in the high double word, build and revision in the low one.
    EXPECT_EQ(info.dwFileVersionMS, 0x00000008u);
    EXPECT_EQ(info.dwFileVersionLS, 0u);
    EXPECT_EQ(info.dwProductVersionMS, 0x00000008u);
    EXPECT_EQ(info.dwProductVersionLS, 0u);
    EXPECT_EQ(info.dwFileType, static_cast<::DWORD>(VFT_APP));
    EXPECT_EQ(info.dwFileOS, static_cast<::DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(info.dwFileFlags & info.dwFileFlagsMask, 0u) << "neither a debug, pre-release nor patched build";
}

TEST_P(Win32VersionTest, TextsAreInUsEnglishUnicode) {
    // The translation table names the one string block that readers look up.
    std::span<const unsigned char> translation = Query(L"\\VarFileInfo\\Translation");
    ASSERT_EQ(translation.size(), 4u);
    ::WORD language = 0, code_page = 0;
    std::memcpy(&language, translation.data(), 2);
    std::memcpy(&code_page, translation.data() + 2, 2);
    EXPECT_EQ(language, 0x0409);
    EXPECT_EQ(code_page, 1200);

    struct Case {
        std::string name;
        std::u16string expected;
    };
    const Case cases[] = {
        {"ProductVersion", u"0.8"},
        {"FileVersion", u"0.8"},
        {"ProductName", u"Corvane"},
        {"FileDescription", GetParam().description},
        {"OriginalFilename", GetParam().originalName},
        {"InternalName", GetParam().internalName},
        // The holder line of the repository's LICENSE, as the build read it.
        {"LegalCopyright", u"" CORVANE_LICENSE_HOLDER_LINE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The names are ASCII.
        std::span<const unsigned char> value =
            Query(L"\\StringFileInfo\\040904B0\\" + std::wstring(c.name.begin(), c.name.end()));
        ASSERT_FALSE(value.empty()) << "missing";
        EXPECT_EQ(Utf16(reinterpret_cast<const wchar_t*>(value.data())), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Win32VersionTest,
    ::testing::Values(VersionedProgram{nullptr, u"Corvane network diagnostics", u"corvane", u"corvane.exe"},
                      VersionedProgram{CORVANE_CLI_EXE, u"Corvane network diagnostics, command line", u"corvane-cli",
                                       u"corvane-cli.exe"}),
    [](const ::testing::TestParamInfo<VersionedProgram>& program) {
        return program.param.path == nullptr ? std::string("Window") : std::string("CommandLine");
    });

// CREATEPROCESS_MANIFEST_RESOURCE_ID: the manifest the loader applies when the program starts.
constexpr int kProcessManifest = 1;

std::string ManifestText() {
    std::span<const unsigned char> manifest = Resource(kProcessManifest, Type(RT_MANIFEST));
    return {reinterpret_cast<const char*>(manifest.data()), manifest.size()};
}

TEST(Win32Manifest, NamesTheCommonControlsDpiAwarenessAndExecutionLevel) {
    const std::string manifest = ManifestText();
    ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST " << kProcessManifest;
    for (const char* needle : {
             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
             R"(publicKeyToken="6595b64144ccf1df")",
             R"(name="Corvane.Corvane" version="0.8.0.0")",  // the project's version
             R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
             R"(WindowsSettings">true</dpiAware>)",
             R"(WindowsSettings">PerMonitorV2, System</dpiAwareness>)",
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
         }) {
        EXPECT_NE(manifest.find(needle), std::string::npos) << needle;
    }
}

// corvane-cli.exe's own manifest, read from the program as a data file: the same execution
// level and systems as the window's, and the project's version.
TEST(Win32Manifest, CommandLineProgramCarriesItsOwn) {
    const ::HMODULE cli =
        ::LoadLibraryExW(CORVANE_CLI_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(cli, nullptr) << "error " << ::GetLastError();
    std::span<const unsigned char> bytes = Resource(kProcessManifest, Type(RT_MANIFEST), cli);
    const std::string manifest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ::FreeLibrary(cli);
    ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST " << kProcessManifest;
    for (const char* needle : {
             R"(name="Corvane.CorvaneCli" version="0.8.0.0")",
             R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
         }) {
        EXPECT_NE(manifest.find(needle), std::string::npos) << needle;
    }
}

// The loader parsed the manifest and made it the process's activation context: the
// common controls that load are version 6, and the DPI settings are the process's own.
TEST(Win32Manifest, LoaderAppliesIt) {
    // Version 6 is a side-by-side assembly: without the dependency the system's own
    // version 5 loads from the system folder instead. (Its DllGetVersion cannot tell them
    // apart under Wine, which answers 5 for the side-by-side copy too.)
    ::HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(controls, nullptr);
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(::GetModuleFileNameW(controls, path, MAX_PATH), 0u);
    ::FreeLibrary(controls);
    std::u16string loaded = Utf16(path);
    for (char16_t& c : loaded) {
        c = (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
    }
    EXPECT_NE(loaded.find(u"\\winsxs\\"), std::u16string::npos) << "comctl32 came from outside the side-by-side store";
    EXPECT_NE(loaded.find(u"microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::u16string::npos)
        << "not the 6.0 assembly";

    for (auto [schema, name, expected] : {
             std::tuple{L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", "dpiAware", u"true"},
             std::tuple{L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", "dpiAwareness",
                        u"PerMonitorV2, System"},
         }) {
        SCOPED_TRACE(name);
        const std::wstring wide_name(name, name + std::strlen(name));
        wchar_t value[64] = {};
        ::SIZE_T written = 0;
        ASSERT_TRUE(::QueryActCtxSettingsW(0, nullptr, schema, wide_name.c_str(), value, 64, &written))
            << "error " << ::GetLastError();
        EXPECT_EQ(Utf16(value), expected);
    }
}

}  // namespace
