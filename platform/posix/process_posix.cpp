// Hidden programs: posix_spawnp with an argument vector (the command line split at
// blanks), standard input, output and error on /dev/null.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/handles_posix.h"
#include "platform/posix/posix_impl.h"

extern char** environ;

namespace sys {

const WCHAR kFlushDnsCommandLine[] = u"resolvectl flush-caches";

void AnnounceRunningProgram() {
}

bool FlushDnsApplicationName(std::u16string& name) {
    name.clear();
    return true;
}

}  // namespace sys

namespace sys::platform {

namespace {

// How often a wait with a limit looks whether the program has ended.
constexpr auto kEndedPoll = std::chrono::milliseconds(10);

// A started program. It is reaped by the first wait that sees it end; later waits find it
// ended. Two threads waiting at once take turns, and both return once it has ended (or
// their limits have passed). A program still running when its last handle closes is reaped
// by a thread of its own once it ends, so it leaves no zombie behind.
class ProcessObject : public KernelObject {
public:
    explicit ProcessObject(pid_t pid)
        : m_pid(pid) {
    }
    ~ProcessObject() override {
        if (!m_reaped) {
            std::thread([pid = m_pid] {
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
    ProcessObject(const ProcessObject&) = delete;
    ProcessObject& operator=(const ProcessObject&) = delete;

    // WAIT_OBJECT_0 once ended, WAIT_TIMEOUT when the limit passed first, WAIT_FAILED when
    // the program cannot be waited for.
    DWORD WaitUntilEnded(DWORD milliseconds) {
        std::lock_guard lock(m_mutex);
        if (m_reaped) {
            return WAIT_OBJECT_0;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            int status = 0;
            const pid_t ended = waitpid(m_pid, &status, milliseconds == INFINITE ? 0 : WNOHANG);
            if (ended == m_pid) {
                m_reaped = true;
                return WAIT_OBJECT_0;
            }
            if (ended < 0 && errno != EINTR) {
                return WAIT_FAILED;
            }
            if (ended == 0) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= deadline) {
                    return WAIT_TIMEOUT;
                }
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kEndedPoll, deadline - now));
            }
        }
    }

private:
    const pid_t m_pid;
    std::mutex m_mutex;  // guards m_reaped, and is held for the whole wait
    bool m_reaped = false;
};

std::vector<std::string> SplitAtBlanks(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void*, void*, BOOL, DWORD, void* environment,
                    LPCWSTR currentDirectory, STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
    if (commandLine == nullptr || applicationName != nullptr || environment != nullptr || currentDirectory != nullptr
        || startupInfo == nullptr || processInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string line(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, line.data(), bytes, nullptr, nullptr);
    line.pop_back();
    std::vector<std::string> words = SplitAtBlanks(line);
    if (words.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the program has no controlling terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : rc == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    processInformation->hProcess = OpenHandle(std::make_shared<ProcessObject>(pid));
    processInformation->hThread = nullptr;
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = 0;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    auto process = HandleObject<ProcessObject>(object);
    if (process == nullptr) {
        if (const int terminal = TerminalDescriptor(object); terminal >= 0) {
            return WaitForConsoleInput(terminal, milliseconds);
        }
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const DWORD result = process->WaitUntilEnded(milliseconds);
    if (result == WAIT_FAILED) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return result;
}

}  // namespace sys::platform
