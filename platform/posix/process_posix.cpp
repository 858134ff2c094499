// Hidden programs: posix_spawnp with an argument vector (the command line split at
// blanks), standard input, output and error on /dev/null.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/posix_impl.h"
#include "sys/process.h"

extern char** environ;

namespace sys {

const WCHAR kFlushDnsCommandLine[] = u"resolvectl flush-caches";

namespace {

constexpr std::uint32_t kProcessMagic = 0x50524F43;  // "PROC"

struct ProcessObject {
    std::uint32_t magic = kProcessMagic;
    pid_t pid = -1;
    bool reaped = false;
};

ProcessObject* AsProcess(HANDLE handle) {
    auto* process = static_cast<ProcessObject*>(handle);
    return process != nullptr && process->magic == kProcessMagic ? process : nullptr;
}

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
    const int bytes = posix::WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string line(static_cast<std::size_t>(bytes), '\0');
    posix::WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, line.data(), bytes, nullptr, nullptr);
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
    auto* process = new ProcessObject;
    process->pid = pid;
    processInformation->hProcess = process;
    processInformation->hThread = nullptr;
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = 0;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    ProcessObject* process = AsProcess(object);
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (process->reaped) {
        return WAIT_OBJECT_0;
    }
    if (milliseconds != INFINITE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    int status = 0;
    while (waitpid(process->pid, &status, 0) < 0) {
        if (errno != EINTR) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    process->reaped = true;
    return WAIT_OBJECT_0;
}

}  // namespace sys

namespace sys::posix {

bool CloseProcessHandle(HANDLE handle) {
    ProcessObject* process = AsProcess(handle);
    if (process == nullptr) {
        return false;
    }
    process->magic = 0;
    delete process;
    return true;
}

}  // namespace sys::posix
