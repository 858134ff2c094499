// The terminal as a full-screen console. The input modes are termios flags (line input is
// ICANON, echo is ECHO, processed input is ISIG, so Ctrl-C stays a signal and reaches the
// console control handler); the first SetConsoleMode on the input saves the terminal's
// settings, and a fatal signal puts them back before the process ends. Keys are read from
// the tty and decoded from UTF-8 into key records (special keys come as their VT
// sequences, as with ENABLE_VIRTUAL_TERMINAL_INPUT); SIGWINCH becomes a window size record
// through a self-pipe, so a wait on the input wakes for it too.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>

#include "platform/posix/posix_impl.h"
#include "sys/terminal.h"

namespace sys::platform {

namespace {

// What an output reports before any SetConsoleMode: processed, wrapping at the line's end.
constexpr DWORD kDefaultOutputMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr DWORD kOutputModes = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
constexpr DWORD kInputModesKept = ENABLE_WINDOW_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;

// Written on the way out of a fatal signal once VT output was on: attributes off, the
// cursor shown, the normal screen.
constexpr char kScreenRestore[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// What a signal handler may read: set before the handlers are installed, plain values.
struct SavedTerminal {
    termios settings{};
    int fd = -1;
};
SavedTerminal g_saved;
std::atomic<bool> g_savedValid{false};
std::atomic<int> g_screenFd{-1};  // the output with VT processing on, -1 when none
std::atomic<int> g_resizeWrite{-1};

constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

void OnFatalSignal(int signal) {
    RestoreTerminalForExit();
    // The handler was installed with SA_RESETHAND: this ends the process as the signal would.
    raise(signal);
}

void OnResize(int) {
    const int saved = errno;
    const int fd = g_resizeWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t written = write(fd, &byte, 1);
    }
    errno = saved;
}

struct InputState {
    std::mutex mutex;
    DWORD keptModes = 0;  // the modes termios has no flag for
    DWORD outputMode = kDefaultOutputMode;
    std::deque<INPUT_RECORD> records;
    std::string partial;  // the first bytes of a UTF-8 sequence still coming
    bool closed = false;  // the tty reported its end
    int resizeRead = -1;
};

InputState& State() {
    static InputState state;
    return state;
}

bool StartResizeEvents(InputState& state) {
    if (state.resizeRead >= 0) {
        return true;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    state.resizeRead = fds[0];
    g_resizeWrite.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = OnResize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
    return true;
}

void InstallFatalHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int signal : kFatalSignals) {
            struct sigaction previous {};
            sigaction(signal, nullptr, &previous);
            if (previous.sa_handler != SIG_DFL) {
                continue;  // someone else's handler (a sanitizer's) stays
            }
            struct sigaction action {};
            action.sa_handler = OnFatalSignal;
            action.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, nullptr);
        }
    });
}

bool WindowSize(int fd, COORD& size) {
    winsize window{};
    if (ioctl(fd, TIOCGWINSZ, &window) != 0) {
        return false;
    }
    size.X = static_cast<SHORT>(window.ws_col);
    size.Y = static_cast<SHORT>(window.ws_row);
    return true;
}

void AddKey(InputState& state, char32_t code) {
    auto add = [&state](WCHAR unit) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = TRUE;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.uChar.UnicodeChar = unit;
        state.records.push_back(record);
    };
    if (code >= 0x10000) {
        code -= 0x10000;
        add(static_cast<WCHAR>(0xD800 + (code >> 10)));
        add(static_cast<WCHAR>(0xDC00 + (code & 0x3FF)));
    } else {
        add(static_cast<WCHAR>(code));
    }
}

// Turns the bytes read into key records; an incomplete sequence waits for its rest, a
// malformed byte becomes U+FFFD.
void DecodeKeys(InputState& state, const char* data, std::size_t size) {
    state.partial.append(data, size);
    std::size_t i = 0;
    const std::string& bytes = state.partial;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                                  : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0) {
            AddKey(state, 0xFFFD);
            ++i;
            continue;
        }
        if (i + length > bytes.size()) {
            break;
        }
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            AddKey(state, 0xFFFD);
            ++i;
            continue;
        }
        AddKey(state, code);
        i += length;
    }
    state.partial.erase(0, i);
}

// Takes in what the tty and the resize pipe have, waiting up to timeoutMs (-1: no limit)
// for something when nothing waits yet. Caller holds state.mutex.
void Collect(InputState& state, int fd, int timeoutMs) {
    if (!state.records.empty() || state.closed) {
        timeoutMs = 0;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {state.resizeRead, POLLIN, 0}};
    const nfds_t count = state.resizeRead >= 0 ? 2 : 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = timeoutMs;
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        const int ready = poll(fds, count, wait);
        if (ready < 0 && errno == EINTR) {
            continue;  // a resize signal: its byte is in the pipe now
        }
        break;
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
        char drain[64];
        while (read(state.resizeRead, drain, sizeof drain) > 0) {
        }
        COORD size{};
        if ((state.keptModes & ENABLE_WINDOW_INPUT) != 0 && WindowSize(fd, size)) {
            INPUT_RECORD record{};
            record.EventType = WINDOW_BUFFER_SIZE_EVENT;
            record.Event.WindowBufferSizeEvent.dwSize = size;
            state.records.push_back(record);
        }
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char bytes[256];
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got > 0) {
            DecodeKeys(state, bytes, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            state.closed = true;
        }
    }
}

bool IsInput(int fd) {
    return fd == STDIN_FILENO;
}

}  // namespace

void RestoreTerminalForExit() {
    const int screen = g_screenFd.load();
    if (screen >= 0) {
        [[maybe_unused]] ssize_t written = write(screen, kScreenRestore, sizeof kScreenRestore - 1);
    }
    if (g_savedValid.load()) {
        tcsetattr(g_saved.fd, TCSANOW, &g_saved.settings);
    }
}

DWORD TerminalMode(int fd) {
    InputState& state = State();
    std::lock_guard lock(state.mutex);
    if (!IsInput(fd)) {
        return state.outputMode;
    }
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return 0;
    }
    DWORD mode = state.keptModes;
    mode |= (settings.c_lflag & ISIG) != 0 ? ENABLE_PROCESSED_INPUT : 0;
    mode |= (settings.c_lflag & ICANON) != 0 ? ENABLE_LINE_INPUT : 0;
    mode |= (settings.c_lflag & ECHO) != 0 ? ENABLE_ECHO_INPUT : 0;
    return mode;
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
    const int fd = TerminalDescriptor(console);
    if (fd < 0) {
        return FALSE;
    }
    InputState& state = State();
    std::lock_guard lock(state.mutex);
    if (!IsInput(fd)) {
        if ((mode & ~kOutputModes) != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        state.outputMode = mode;
        g_screenFd.store((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ? fd : -1);
        if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
            InstallFatalHandlers();
        }
        return TRUE;
    }
    // Echo without line input is refused on Windows too.
    if ((mode & ENABLE_ECHO_INPUT) != 0 && (mode & ENABLE_LINE_INPUT) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!g_savedValid.load()) {
        g_saved.settings = settings;
        g_saved.fd = fd;
        g_savedValid.store(true);
        InstallFatalHandlers();
    }
    auto flag = [&settings](tcflag_t bit, bool on) {
        settings.c_lflag = on ? (settings.c_lflag | bit) : (settings.c_lflag & ~bit);
    };
    flag(ISIG, (mode & ENABLE_PROCESSED_INPUT) != 0);
    flag(ICANON, (mode & ENABLE_LINE_INPUT) != 0);
    flag(ECHO, (mode & ENABLE_ECHO_INPUT) != 0);
    if ((mode & ENABLE_LINE_INPUT) == 0) {
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
    }
    if ((mode & ENABLE_WINDOW_INPUT) != 0 && !StartResizeEvents(state)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    state.keptModes = mode & kInputModesKept;
    return TRUE;
}

BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
    const int fd = TerminalDescriptor(console);
    if (fd < 0) {
        return FALSE;
    }
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    COORD size{};
    if (!WindowSize(fd, size)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *info = CONSOLE_SCREEN_BUFFER_INFO{};
    info->dwSize = size;
    info->dwMaximumWindowSize = size;
    info->srWindow = SMALL_RECT{0, 0, static_cast<SHORT>(size.X - 1), static_cast<SHORT>(size.Y - 1)};
    return TRUE;
}

BOOL GetNumberOfConsoleInputEvents(HANDLE console, DWORD* count) {
    const int fd = TerminalDescriptor(console);
    if (fd < 0 || !IsInput(fd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    InputState& state = State();
    std::lock_guard lock(state.mutex);
    Collect(state, fd, 0);
    *count = static_cast<DWORD>(state.records.size());
    return TRUE;
}

BOOL ReadConsoleInputW(HANDLE console, INPUT_RECORD* buffer, DWORD length, DWORD* read) {
    const int fd = TerminalDescriptor(console);
    if (fd < 0 || !IsInput(fd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (buffer == nullptr || read == nullptr || length == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *read = 0;
    InputState& state = State();
    std::unique_lock lock(state.mutex);
    while (state.records.empty() && !state.closed) {
        if (ThreadCancelled()) {
            SetLastError(ERROR_CANCELLED);
            return FALSE;
        }
        // Short waits, so that a cancel is seen and the mode calls are not held off long.
        Collect(state, fd, 100);
    }
    if (state.records.empty()) {
        SetLastError(ERROR_NO_DATA);  // the terminal is gone
        return FALSE;
    }
    while (*read < length && !state.records.empty()) {
        buffer[(*read)++] = state.records.front();
        state.records.pop_front();
    }
    return TRUE;
}

DWORD WaitForConsoleInput(int fd, DWORD milliseconds) {
    if (!IsInput(fd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    InputState& state = State();
    std::lock_guard lock(state.mutex);
    const int wait = milliseconds == INFINITE ? -1 : static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF));
    Collect(state, fd, wait);
    return state.records.empty() && !state.closed ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}

}  // namespace sys::platform
