// The Linux console entries on real descriptors: a pseudo-terminal is a console, a pipe is
// not. The standard error descriptor is pointed at each for the length of a check (the test
// framework reports on standard output).

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "sys/console.h"
#include "sys/errors.h"

namespace {

// Points descriptor 2 at fd until destroyed.
class StandardErrorTo {
public:
    explicit StandardErrorTo(int fd)
        : m_saved(dup(STDERR_FILENO)) {
        EXPECT_GE(m_saved, 0);
        EXPECT_EQ(dup2(fd, STDERR_FILENO), STDERR_FILENO);
    }
    ~StandardErrorTo() {
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    StandardErrorTo(const StandardErrorTo&) = delete;
    StandardErrorTo& operator=(const StandardErrorTo&) = delete;

private:
    int m_saved;
};

std::string ReadAvailable(int fd, std::size_t expected) {
    std::string got;
    char buffer[256];
    while (got.size() < expected) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(PosixConsole, ATerminalIsAConsoleThatTakesUtf8) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);  // no line-end translation by the terminal itself
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

    const std::u16string text = u"h\u00e9 \u4e2d\U0001F600 \xD800!\n";
    const std::string expected = "h\xc3\xa9 \xe4\xb8\xad\xf0\x9f\x98\x80 \xef\xbf\xbd!\n";
    {
        StandardErrorTo terminal(slave);
        const sys::HANDLE handle = sys::GetStdHandle(sys::STD_ERROR_HANDLE);
        ASSERT_NE(handle, nullptr);
        ASSERT_NE(handle, sys::INVALID_HANDLE_VALUE);
        EXPECT_EQ(sys::GetStdHandle(sys::STD_ERROR_HANDLE), handle);
        sys::DWORD mode = 0;
        EXPECT_TRUE(sys::GetConsoleMode(handle, &mode));
        sys::DWORD written = 0;
        EXPECT_TRUE(sys::WriteConsoleW(handle, text.data(), static_cast<sys::DWORD>(text.size()), &written, nullptr));
        EXPECT_EQ(written, text.size());
    }
    EXPECT_EQ(ReadAvailable(master, expected.size()), expected);
    close(slave);
    close(master);
}

TEST(PosixConsole, APipeIsNotAConsoleAndTakesBytes) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        StandardErrorTo pipeEnd(ends[1]);
        const sys::HANDLE handle = sys::GetStdHandle(sys::STD_ERROR_HANDLE);
        sys::DWORD mode = 7;
        sys::SetLastError(0);
        EXPECT_FALSE(sys::GetConsoleMode(handle, &mode));
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_HANDLE);
        sys::DWORD written = 9;
        EXPECT_FALSE(sys::WriteConsoleW(handle, u"x", 1, &written, nullptr));
        EXPECT_EQ(written, 0u);
        EXPECT_TRUE(sys::WriteFile(handle, "a\xc3\xa9\n", 4, &written, nullptr));
        EXPECT_EQ(written, 4u);
    }
    close(ends[1]);
    EXPECT_EQ(ReadAvailable(ends[0], 5), "a\xc3\xa9\n");
    close(ends[0]);

    sys::DWORD written = 0;
    EXPECT_FALSE(sys::WriteFile(reinterpret_cast<sys::HANDLE>(0x7FFFFFF0), "a", 1, &written, nullptr));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_HANDLE);
    EXPECT_EQ(sys::GetStdHandle(0), sys::INVALID_HANDLE_VALUE);
}

}  // namespace
