// The standard streams are descriptors 0, 1 and 2 behind handles of the handle table. A
// terminal is this system's console: GetConsoleMode succeeds on it, and WriteConsoleW
// writes the wide text to it as UTF-8, which is what a terminal here takes.

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/posix/handles_posix.h"
#include "platform/posix/posix_impl.h"
#include "platform/posix/utf8_posix.h"
#include "sys/terminal.h"

namespace sys::platform {

namespace {

class StreamObject : public KernelObject {
public:
    explicit StreamObject(int fd)
        : m_fd(fd) {
    }
    int Descriptor() const { return m_fd; }

private:
    const int m_fd;  // the process's own descriptor, never closed here
};

DWORD ErrorOfWrite(int error) {
    switch (error) {
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EPIPE:
        return ERROR_NO_DATA;  // the reading end is closed
    case ENOSPC:
        return ERROR_DISK_FULL;
    default:
        return ERROR_WRITE_FAULT;
    }
}

// Writes all of it, as a console write does; false with the last error set.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastError(ErrorOfWrite(errno));
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A console shows an unpaired surrogate as the replacement character rather than failing.
std::string ConsoleBytes(const WCHAR* text, std::size_t length) {
    std::string out;
    EncodeUtf8(text, length, out, UnpairedSurrogate::Replace);
    return out;
}

}  // namespace

int TerminalDescriptor(HANDLE console) {
    const auto stream = HandleObject<StreamObject>(console);
    if (!stream || isatty(stream->Descriptor()) != 1) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return stream->Descriptor();
}

HANDLE GetStdHandle(DWORD stdHandle) {
    // Each is opened once, so every call gives the same handle, as on Windows.
    static const HANDLE input = OpenHandle(std::make_shared<StreamObject>(STDIN_FILENO));
    static const HANDLE output = OpenHandle(std::make_shared<StreamObject>(STDOUT_FILENO));
    static const HANDLE error = OpenHandle(std::make_shared<StreamObject>(STDERR_FILENO));
    switch (stdHandle) {
    case STD_INPUT_HANDLE:
        return input;
    case STD_OUTPUT_HANDLE:
        return output;
    case STD_ERROR_HANDLE:
        return error;
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
    const int fd = TerminalDescriptor(console);
    if (fd < 0) {
        return FALSE;
    }
    if (mode != nullptr) {
        *mode = TerminalMode(fd);
    }
    return TRUE;
}

BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD charsToWrite, DWORD* charsWritten, void* reserved) {
    (void)reserved;
    if (charsWritten != nullptr) {
        *charsWritten = 0;
    }
    const int fd = TerminalDescriptor(console);
    if (fd < 0) {
        return FALSE;
    }
    if (buffer == nullptr && charsToWrite > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string bytes = ConsoleBytes(static_cast<const WCHAR*>(buffer), charsToWrite);
    if (!WriteAll(fd, bytes.data(), bytes.size())) {
        return FALSE;
    }
    if (charsWritten != nullptr) {
        *charsWritten = charsToWrite;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped) {
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    const auto stream = HandleObject<StreamObject>(file);
    if (!stream) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped != nullptr || (buffer == nullptr && bytesToWrite > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // One write, which may take fewer bytes than given, as a pipe's WriteFile may.
    ssize_t written;
    do {
        written = write(stream->Descriptor(), buffer, bytesToWrite);
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        SetLastError(ErrorOfWrite(errno));
        return FALSE;
    }
    if (bytesWritten != nullptr) {
        *bytesWritten = static_cast<DWORD>(written);
    }
    return TRUE;
}

}  // namespace sys::platform
