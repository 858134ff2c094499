// Clear Cache in the real window: what it hands to process creation, that it waits for the
// command before it closes the handles, and that the report stays as it was.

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

TEST_F(ClearCacheTest, TheFlushCommandStartsHiddenAndIsWaitedForBeforeItsHandlesClose) {
    ScopedEntryOverride create(sys::kKernelModule, "CreateProcessW", sys::AsFarProc(&NotedCreate));
    ScopedEntryOverride wait(sys::kKernelModule, "WaitForSingleObject", sys::AsFarProc(&NotedWait));
    ScopedEntryOverride close(sys::kKernelModule, "CloseHandle", sys::AsFarProc(&NotedClose));
    g_realClose = close.Replaced<CloseHandleFn>();

    Click(res::IDC_CLEAR_CACHE);

    EXPECT_EQ(Calls(), (std::vector<std::string>{"CreateProcessW", "WaitForSingleObject process without a limit",
                                                 "CloseHandle process", "CloseHandle thread"}));
    ASSERT_EQ(m_log.creates.size(), 1u);
    const CreateCall& call = m_log.creates[0];
    EXPECT_TRUE(call.noApplicationName) << "the program is found by its name";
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

}  // namespace
}  // namespace corvane::testing
