// Clear Cache in the real window: what it hands to process creation, that it waits for the
// command, for a bounded time, before it closes the handles, and that the report stays as it
// was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/errors.h"
#include "sys/process.h"
#include "sys/sync.h"
#include "tests/gui/clear_cache_fixture.h"
#include "tests/support/module_hooks.h"
#include "tests/support/platform.h"

namespace corvane::testing {
namespace {

// --- Process creation that only takes notes ----------------------------------------------

sys::BOOL NotedCreate(sys::LPCWSTR applicationName, sys::LPWSTR commandLine, void* processAttributes,
                      void* threadAttributes, sys::BOOL inheritHandles, sys::DWORD creationFlags, void* environment,
                      sys::LPCWSTR currentDirectory, sys::STARTUPINFOW* startupInfo,
                      sys::PROCESS_INFORMATION* processInformation) {
    CreateCall call;
    call.noApplicationName = applicationName == nullptr;
    if (applicationName != nullptr) {
        call.applicationName = Narrow(std::u16string_view(applicationName));
    }
    const std::u16string_view text(commandLine);
    call.commandLine = Narrow(text);
    // The buffer is the 260 units Clear Cache owns, zero after the text (a shorter buffer
    // is a read past its end, which the address sanitizer reports).
    call.zeroToTheEndOfTheBuffer = true;
    for (std::size_t i = text.size(); i < 260; ++i) {
        call.zeroToTheEndOfTheBuffer = call.zeroToTheEndOfTheBuffer && commandLine[i] == u'\0';
    }
    call.noSecurityAttributes = processAttributes == nullptr && threadAttributes == nullptr;
    call.inheritHandles = inheritHandles;
    call.creationFlags = creationFlags;
    call.callersEnvironmentAndDirectory = environment == nullptr && currentDirectory == nullptr;
    call.startup = *startupInfo;
    {
        std::lock_guard lock(g_log->mutex);
        g_log->creates.push_back(call);
    }
    Note("CreateProcessW");
    processInformation->hProcess = kProcess;
    processInformation->hThread = kThread;
    processInformation->dwProcessId = 4242;
    processInformation->dwThreadId = 4243;
    return sys::TRUE;
}

// Handles of this test's making are noted; the window's own (its workers' events) go on to
// the real CloseHandle.
sys::BOOL NotedClose(sys::HANDLE object) {
    if (object == kProcess || object == kThread) {
        Note("CloseHandle " + HandleName(object));
        return sys::TRUE;
    }
    return g_realClose(object);
}

// Whether the command ends within the wait's limit or is still running after it, the window
// closes both handles and goes on as it was.
TEST_F(ClearCacheTest, TheFlushCommandStartsHiddenAndIsWaitedForBeforeItsHandlesClose) {
    using WaitFn = decltype(sys::WaitForSingleObject);
    for (WaitFn* noted : {&NotedWait, &NotedWaitThatTimesOut}) {
        SCOPED_TRACE(noted == &NotedWait ? "the command ends" : "the command outlives the wait");
        m_log.calls.clear();
        m_log.creates.clear();
        ScopedEntryOverride create(sys::kKernelModule, "CreateProcessW", sys::AsFarProc(&NotedCreate));
        ScopedEntryOverride wait(sys::kKernelModule, "WaitForSingleObject", sys::AsFarProc(noted));
        ScopedEntryOverride close(sys::kKernelModule, "CloseHandle", sys::AsFarProc(&NotedClose));
        g_realClose = close.Replaced<CloseHandleFn>();

        Click(res::IDC_CLEAR_CACHE);

        EXPECT_EQ(Calls(), (std::vector<std::string>{"CreateProcessW", "WaitForSingleObject process for 10000 ms",
                                                     "CloseHandle process", "CloseHandle thread"}));
        ASSERT_EQ(m_log.creates.size(), 1u);
        const CreateCall& call = m_log.creates[0];
        if (kOnWindows) {
            // The system folder's own ipconfig.exe, by its full path: never one found through the
            // search path, which looks beside the program and in the current folder first.
            ASSERT_FALSE(call.noApplicationName);
            const std::string suffix = "\\ipconfig.exe";
            EXPECT_GT(call.applicationName.size(), suffix.size());
            EXPECT_EQ(call.applicationName.substr(1, 2), ":\\") << call.applicationName;
            EXPECT_TRUE(call.applicationName.ends_with("\\system32" + suffix)
                        || call.applicationName.ends_with("\\System32" + suffix))
                << call.applicationName;
        } else {
            EXPECT_TRUE(call.noApplicationName) << "resolvectl is found on the search path";
        }
        EXPECT_EQ(call.commandLine, Narrow(sys::kFlushDnsCommandLine));
        EXPECT_EQ(call.commandLine, OnPlatform<std::string>("resolvectl flush-caches", "ipconfig /flushdns"));
        EXPECT_TRUE(call.zeroToTheEndOfTheBuffer);
        EXPECT_TRUE(call.noSecurityAttributes);
        EXPECT_EQ(call.inheritHandles, sys::FALSE);
        EXPECT_EQ(call.creationFlags, sys::DETACHED_PROCESS) << "no console";
        EXPECT_TRUE(call.callersEnvironmentAndDirectory);
        EXPECT_EQ(call.startup.cb, sizeof(sys::STARTUPINFOW));
        EXPECT_EQ(call.startup.dwFlags, sys::STARTF_USESHOWWINDOW);
        EXPECT_EQ(call.startup.wShowWindow, sys::SW_HIDE);

        EXPECT_EQ(Text(res::IDC_RESULTS), m_reportBefore);
        EXPECT_EQ(m_driver->OtherVisibleWindows(), 0);
        EXPECT_EQ(Buttons(), kIdleButtons);
    }
}

}  // namespace
}  // namespace corvane::testing
