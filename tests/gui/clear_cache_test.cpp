// Clear Cache in the real window: what it hands to process creation, that it waits for the
// command before it closes the handles, that a command that cannot start changes nothing and
// says nothing, and that the report stays as it was in every case.

#include <QApplication>
#include <QWidget>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys/errors.h"
#include "sys/process.h"
#include "sys/sync.h"
#include "tests/gui/dialog_fixture.h"
#include "tests/support/module_hooks.h"

namespace corvane::testing {
namespace {

// The windows on screen besides the dialog: a message box or a console would be one.
int OtherVisibleWindows(const QWidget* dialog) {
    int count = 0;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        count += widget != dialog && widget->isVisible() ? 1 : 0;
    }
    return count;
}

// An empty directory of its own, removed at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        char pattern[] = "/tmp/corvane-clear-cache-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            m_path = pattern;
        }
    }
    ~TemporaryDirectory() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value)
        : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());  // the command line is ASCII
}

// --- Process creation that only takes notes ----------------------------------------------

const sys::HANDLE kProcess = reinterpret_cast<sys::HANDLE>(std::uintptr_t{0xC1EA0001});
const sys::HANDLE kThread = reinterpret_cast<sys::HANDLE>(std::uintptr_t{0xC1EA0003});

struct CreateCall {
    bool noApplicationName = false;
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

ProcessLog* g_log = nullptr;
CloseHandleFn* g_realClose = nullptr;
CreateProcessFn* g_realCreate = nullptr;

void Note(std::string call) {
    std::lock_guard lock(g_log->mutex);
    g_log->calls.push_back(std::move(call));
}

std::string HandleName(sys::HANDLE handle) {
    return handle == kProcess ? "process" : handle == kThread ? "thread" : "another handle";
}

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

sys::DWORD NotedWait(sys::HANDLE object, sys::DWORD milliseconds) {
    Note("WaitForSingleObject " + HandleName(object) +
         (milliseconds == sys::INFINITE ? " without a limit" : " for " + std::to_string(milliseconds) + " ms"));
    return sys::WAIT_OBJECT_0;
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

// The real CreateProcessW, watched.
sys::BOOL WatchedCreate(sys::LPCWSTR applicationName, sys::LPWSTR commandLine, void* processAttributes,
                        void* threadAttributes, sys::BOOL inheritHandles, sys::DWORD creationFlags, void* environment,
                        sys::LPCWSTR currentDirectory, sys::STARTUPINFOW* startupInfo,
                        sys::PROCESS_INFORMATION* processInformation) {
    const sys::BOOL result =
        g_realCreate(applicationName, commandLine, processAttributes, threadAttributes, inheritHandles, creationFlags,
                     environment, currentDirectory, startupInfo, processInformation);
    const sys::DWORD error = sys::GetLastError();
    {
        std::lock_guard lock(g_log->mutex);
        g_log->realResult = result;
        g_log->realError = error;
    }
    Note("CreateProcessW " + Narrow(commandLine));
    sys::SetLastError(error);
    return result;
}

class ClearCacheTest : public DialogFixture {
protected:
    void SetUp() override {
        g_log = &m_log;
        DialogFixture::SetUp();
        // Something in the report that Clear Cache must leave alone.
        ResolveHost(QStringLiteral("before.test"));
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
    EXPECT_EQ(call.commandLine, "resolvectl flush-caches");
    EXPECT_TRUE(call.zeroToTheEndOfTheBuffer);
    EXPECT_TRUE(call.noSecurityAttributes);
    EXPECT_EQ(call.inheritHandles, sys::FALSE);
    EXPECT_EQ(call.creationFlags, sys::DETACHED_PROCESS) << "no console";
    EXPECT_TRUE(call.callersEnvironmentAndDirectory);
    EXPECT_EQ(call.startup.cb, sizeof(sys::STARTUPINFOW));
    EXPECT_EQ(call.startup.dwFlags, sys::STARTF_USESHOWWINDOW);
    EXPECT_EQ(call.startup.wShowWindow, sys::SW_HIDE);

    EXPECT_EQ(Text(res::IDC_RESULTS), m_reportBefore);
    EXPECT_EQ(OtherVisibleWindows(m_window.get()), 0);
    EXPECT_EQ(Buttons(), kIdleButtons);
}

// A real program stands in for resolvectl: the search path leads to "touch", which creates
// the file named by its argument in the current directory. The file is there as soon as the
// click returns, so the window waited for the program to end.
TEST_F(ClearCacheTest, ARealCommandHasRunToItsEndWhenTheClickReturns) {
    TemporaryDirectory directory;
    ASSERT_FALSE(directory.Path().empty());
    std::filesystem::create_symlink("/usr/bin/touch", directory.Path() / "resolvectl");
    ScopedEnvironment path("PATH", directory.Path().string());
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory.Path());
    ScopedEntryOverride create(sys::kKernelModule, "CreateProcessW", sys::AsFarProc(&WatchedCreate));
    g_realCreate = create.Replaced<CreateProcessFn>();

    Click(res::IDC_CLEAR_CACHE);
    const bool ran = std::filesystem::exists(directory.Path() / "flush-caches");
    std::filesystem::current_path(previous);

    EXPECT_EQ(m_log.realResult, sys::TRUE);
    EXPECT_TRUE(ran);
    EXPECT_EQ(Text(res::IDC_RESULTS), m_reportBefore);
    EXPECT_EQ(OtherVisibleWindows(m_window.get()), 0);
}

// With nothing called resolvectl on the search path, the click does nothing at all: no
// wait, no handle, no message, the report as it was.
TEST_F(ClearCacheTest, AMissingFlushCommandFailsSilently) {
    TemporaryDirectory emptyDirectory;
    ASSERT_FALSE(emptyDirectory.Path().empty());
    ScopedEnvironment path("PATH", emptyDirectory.Path().string());
    ScopedEntryOverride create(sys::kKernelModule, "CreateProcessW", sys::AsFarProc(&WatchedCreate));
    g_realCreate = create.Replaced<CreateProcessFn>();
    ScopedEntryOverride wait(sys::kKernelModule, "WaitForSingleObject", sys::AsFarProc(&NotedWait));

    Click(res::IDC_CLEAR_CACHE);

    EXPECT_EQ(Calls(), std::vector<std::string>{"CreateProcessW resolvectl flush-caches"});
    EXPECT_EQ(m_log.realResult, sys::FALSE);
    EXPECT_EQ(m_log.realError, sys::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Text(res::IDC_RESULTS), m_reportBefore);
    EXPECT_EQ(OtherVisibleWindows(m_window.get()), 0);
    EXPECT_EQ(Buttons(), kIdleButtons);
    EXPECT_TRUE(Enabled(res::IDC_CLEAR_CACHE));
}

}  // namespace
}  // namespace corvane::testing
