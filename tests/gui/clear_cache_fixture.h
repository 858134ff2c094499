#pragma once

// Clear Cache in the real window: process creation that only takes notes, or the real one
// watched, and a report that Clear Cache must leave as it was.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sys/kernel.h"
#include "sys/process.h"
#include "sys/sync.h"
#include "tests/gui/dialog_fixture.h"

namespace corvane::testing {

inline const sys::HANDLE kProcess = reinterpret_cast<sys::HANDLE>(std::uintptr_t{0xC1EA0001});
inline const sys::HANDLE kThread = reinterpret_cast<sys::HANDLE>(std::uintptr_t{0xC1EA0003});

struct CreateCall {
    bool noApplicationName = false;
    std::string applicationName;
    std::string commandLine;
    bool zeroToTheEndOfTheBuffer = false;
    bool noSecurityAttributes = false;
    sys::BOOL inheritHandles = -1;
    sys::DWORD creationFlags = 0;
    bool callersEnvironmentAndDirectory = false;
    sys::STARTUPINFOW startup{};
};

struct ProcessLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<CreateCall> creates;
    sys::BOOL realResult = -1;
    sys::DWORD realError = 0;
};
using CloseHandleFn = decltype(sys::CloseHandle);
using CreateProcessFn = decltype(sys::CreateProcessW);

// The log of the test that runs; the stand-ins below write to it.
inline ProcessLog* g_log = nullptr;
inline CloseHandleFn* g_realClose = nullptr;
inline CreateProcessFn* g_realCreate = nullptr;

inline void Note(std::string call) {
    std::lock_guard lock(g_log->mutex);
    g_log->calls.push_back(std::move(call));
}

inline std::string HandleName(sys::HANDLE handle) {
    return handle == kProcess ? "process" : handle == kThread ? "thread" : "another handle";
}

inline std::string WaitNote(sys::HANDLE object, sys::DWORD milliseconds) {
    return "WaitForSingleObject " + HandleName(object) +
           (milliseconds == sys::INFINITE ? " without a limit" : " for " + std::to_string(milliseconds) + " ms");
}

inline sys::DWORD NotedWait(sys::HANDLE object, sys::DWORD milliseconds) {
    Note(WaitNote(object, milliseconds));
    return sys::WAIT_OBJECT_0;
}

// A command that is still running when the wait's limit passes.
inline sys::DWORD NotedWaitThatTimesOut(sys::HANDLE object, sys::DWORD milliseconds) {
    Note(WaitNote(object, milliseconds));
    return sys::WAIT_TIMEOUT;
}

class ClearCacheTest : public DialogFixture {
protected:
    void SetUp() override {
        g_log = &m_log;
        DialogFixture::SetUp();
        // Something in the report that Clear Cache must leave alone.
        ResolveHost("before.test");
        m_reportBefore = Text(res::IDC_RESULTS);
        ASSERT_NE(m_reportBefore.find("Name: \"before.test\""), std::string::npos);
    }
    void TearDown() override {
        DialogFixture::TearDown();
        g_log = nullptr;
    }

    std::vector<std::string> Calls() {
        std::lock_guard lock(m_log.mutex);
        return m_log.calls;
    }

    ProcessLog m_log;
    std::string m_reportBefore;
};

}  // namespace corvane::testing
