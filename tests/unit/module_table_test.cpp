#include <gtest/gtest.h>

#include <memory>

#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/modules.h"
#include "tests/support/module_hooks.h"

namespace {

using corvane::testing::ScopedEntryOverride;
using corvane::testing::ScopedMissingModule;
using corvane::testing::ScopedModule;

int FakeEntry() {
    return 42;
}

sys::BOOL FakeVersion(sys::OSVERSIONINFOW* info) {
    info->dwMajorVersion = 4;
    return sys::TRUE;
}

sys::BOOL FakeFrequency(sys::LARGE_INTEGER* frequency) {
    frequency->QuadPart = 7;
    return sys::TRUE;
}

TEST(ModuleTable, BuiltInModulesLoadByNameWithoutRegardToCase) {
    for (const char16_t* name : {u"DNSAPI", u"dnsapi.dll", u"DnsApi.DLL"}) {
        sys::HMODULE module = sys::LoadLibraryW(name);
        ASSERT_NE(module, nullptr);
        EXPECT_NE(sys::GetProcAddress(module, "DnsQuery_W"), nullptr);
        sys::SetLastError(0);
        EXPECT_EQ(sys::GetProcAddress(module, "DnsQuery_A"), nullptr);
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_PROC_NOT_FOUND);
        sys::SetLastError(77);
        EXPECT_TRUE(sys::FreeLibrary(module));
        EXPECT_EQ(sys::GetLastError(), 77u);  // untouched on success
    }
}

TEST(ModuleTable, UnknownMissingAndFreedModulesFail) {
    sys::SetLastError(0);
    EXPECT_EQ(sys::LoadLibraryW(u"NoSuchLibrary.dll"), nullptr);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_MOD_NOT_FOUND);
    {
        ScopedMissingModule missing(u"DNSAPI");
        EXPECT_EQ(sys::LoadLibraryW(u"DNSAPI"), nullptr);
    }
    sys::HMODULE module = sys::LoadLibraryW(u"DNSAPI");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(sys::FreeLibrary(module));
    EXPECT_FALSE(sys::FreeLibrary(module));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_HANDLE);
    EXPECT_EQ(sys::GetProcAddress(module, "DnsQuery_W"), nullptr);
    // A value that LoadLibraryW never gave is refused without being read.
    const char foreign = 0;
    EXPECT_EQ(sys::GetProcAddress(reinterpret_cast<sys::HMODULE>(&foreign), "DnsQuery_W"), nullptr);
    EXPECT_FALSE(sys::FreeLibrary(reinterpret_cast<sys::HMODULE>(&foreign)));
}

TEST(ModuleTable, FakeModulesReplaceAndRestoreWhatStoodThere) {
    sys::HMODULE stillLoaded = nullptr;
    {
        ScopedModule fake(u"DNSAPI", {{"DnsQuery_W", sys::AsFarProc(&FakeEntry)}});
        stillLoaded = sys::LoadLibraryW(u"dnsapi");
        ASSERT_NE(stillLoaded, nullptr);
        EXPECT_EQ(sys::GetProcAddress(stillLoaded, "DnsQuery_W"), sys::AsFarProc(&FakeEntry));
        EXPECT_EQ(sys::GetProcAddress(stillLoaded, "DnsRecordListFree"), nullptr);
        EXPECT_EQ(fake.LoadCount(), 1);
    }
    // A module loaded while registered stays usable until it is freed.
    auto entry = reinterpret_cast<int (*)()>(sys::GetProcAddress(stillLoaded, "DnsQuery_W"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 42);
    EXPECT_TRUE(sys::FreeLibrary(stillLoaded));

    sys::HMODULE builtin = sys::LoadLibraryW(u"DNSAPI");
    EXPECT_NE(sys::GetProcAddress(builtin, "DnsRecordListFree"), nullptr);
    sys::FreeLibrary(builtin);
}

TEST(ModuleTable, DirectSystemCallsGoThroughReplaceableEntries) {
    sys::OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(sys::GetVersionExW(&info));
    const sys::DWORD realMajor = info.dwMajorVersion;
    EXPECT_GE(realMajor, 2u);
    {
        ScopedEntryOverride old(sys::kKernelModule, "GetVersionExW", sys::AsFarProc(&FakeVersion));
        ASSERT_TRUE(sys::GetVersionExW(&info));
        EXPECT_EQ(info.dwMajorVersion, 4u);
        // The replaced entry is still there to be called through.
        info.dwMajorVersion = 0;
        ASSERT_TRUE(old.Replaced<decltype(sys::GetVersionExW)>()(&info));
        EXPECT_EQ(info.dwMajorVersion, realMajor);
    }
    ASSERT_TRUE(sys::GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, realMajor);
}

TEST(ModuleTable, OverridesOfTwoEntriesRestoreBothWhicheverEndsFirst) {
    sys::LARGE_INTEGER frequency{};
    ASSERT_TRUE(sys::QueryPerformanceFrequency(&frequency));
    const auto realFrequency = frequency.QuadPart;
    sys::OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(sys::GetVersionExW(&info));
    const sys::DWORD realMajor = info.dwMajorVersion;

    auto version = std::make_unique<ScopedEntryOverride>(sys::kKernelModule, "GetVersionExW",
                                                         sys::AsFarProc(&FakeVersion));
    auto counter = std::make_unique<ScopedEntryOverride>(sys::kKernelModule, "QueryPerformanceFrequency",
                                                         sys::AsFarProc(&FakeFrequency));
    version.reset();  // the first one put in ends first
    ASSERT_TRUE(sys::GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, realMajor);
    ASSERT_TRUE(sys::QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 7);
    counter.reset();
    ASSERT_TRUE(sys::QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, realFrequency);
}

}  // namespace
