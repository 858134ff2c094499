// Clear Cache in the real window with the real process creation of Linux: a program found
// on the search path has run to its end when the click returns, a program that never ends
// holds the window for the wait's limit only, and a command that cannot start changes
// nothing and says nothing.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys/errors.h"
#include "sys/process.h"
#include "tests/gui/clear_cache_fixture.h"
#include "tests/support/module_hooks.h"

namespace corvane::testing {
namespace {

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
    EXPECT_EQ(m_driver->OtherVisibleWindows(), 0);
}

// The real process creation, handed a program that never ends in place of the flush command.
sys::BOOL CreateEndless(sys::LPCWSTR applicationName, sys::LPWSTR, void* processAttributes, void* threadAttributes,
                        sys::BOOL inheritHandles, sys::DWORD creationFlags, void* environment,
                        sys::LPCWSTR currentDirectory, sys::STARTUPINFOW* startupInfo,
                        sys::PROCESS_INFORMATION* processInformation) {
    std::u16string endless = u"sleep infinity";
    const sys::BOOL result = g_realCreate(applicationName, endless.data(), processAttributes, threadAttributes,
                                          inheritHandles, creationFlags, environment, currentDirectory, startupInfo,
                                          processInformation);
    Note("CreateProcessW " + std::to_string(processInformation->dwProcessId));
    return result;
}

// A flush command that hangs: the click returns once the wait's limit has passed (the one
// test that waits it out, about ten seconds), the program is left running, and the window
// works as before: its report as it was, its buttons enabled, and a Resolve runs.
TEST_F(ClearCacheTest, AHungCommandHoldsTheWindowForTheWaitsLimitOnly) {
    ScopedEntryOverride create(sys::kKernelModule, "CreateProcessW", sys::AsFarProc(&CreateEndless));
    g_realCreate = create.Replaced<CreateProcessFn>();

    const auto started = std::chrono::steady_clock::now();
    Click(res::IDC_CLEAR_CACHE);
    const auto held = std::chrono::steady_clock::now() - started;

    const std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    const pid_t child = static_cast<pid_t>(std::stol(calls[0].substr(calls[0].rfind(' ') + 1)));
    ASSERT_GT(child, 0);
    const bool stillRunning = ::kill(child, 0) == 0 && ::waitpid(child, nullptr, WNOHANG) == 0;
    ::kill(child, SIGKILL);  // the handle's reaper collects it

    EXPECT_TRUE(stillRunning) << "the command was left to end on its own";
    EXPECT_GE(held, std::chrono::milliseconds(sys::kFlushWaitMilliseconds));
    // Well short of twice the limit: the wait did end at its limit.
    EXPECT_LT(held, std::chrono::milliseconds(2 * sys::kFlushWaitMilliseconds));
    EXPECT_EQ(Text(res::IDC_RESULTS), m_reportBefore);
    EXPECT_EQ(m_driver->OtherVisibleWindows(), 0);
    EXPECT_EQ(Buttons(), kIdleButtons);
    ResolveHost("after.test");
    EXPECT_NE(Text(res::IDC_RESULTS).find("Name: \"after.test\""), std::string::npos);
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
    EXPECT_EQ(m_driver->OtherVisibleWindows(), 0);
    EXPECT_EQ(Buttons(), kIdleButtons);
    EXPECT_TRUE(Enabled(res::IDC_CLEAR_CACHE));
}

}  // namespace
}  // namespace corvane::testing
