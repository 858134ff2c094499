// The live view's terminal through the system layer, with the console entries standing in
// for the system (on Windows the real console is not there under CTest): the modes it sets
// and gives back, the screen it enters and leaves, and the input records it reads.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cli/live_terminal.h"
#include "cli/live_view.h"
#include "sys/errors.h"
#include "sys/process.h"
#include "tests/support/module_hooks.h"

namespace {

using corvane::cli::LiveTerminal;
using corvane::testing::ScopedEntryOverride;

sys::HANDLE const kInput = reinterpret_cast<sys::HANDLE>(0x1000);
sys::HANDLE const kOutput = reinterpret_cast<sys::HANDLE>(0x2000);
constexpr sys::DWORD kTypicalInputMode = sys::ENABLE_PROCESSED_INPUT | sys::ENABLE_LINE_INPUT | sys::ENABLE_ECHO_INPUT;
constexpr sys::DWORD kTypicalOutputMode = sys::ENABLE_PROCESSED_OUTPUT | sys::ENABLE_WRAP_AT_EOL_OUTPUT;

struct FakeTerminal {
    sys::DWORD inputMode = kTypicalInputMode;
    sys::DWORD outputMode = kTypicalOutputMode;
    bool refusesVt = false;
    std::u16string written;
    std::deque<sys::INPUT_RECORD> records;
    sys::SHORT columns = 100;
    sys::SHORT rows = 30;
};
FakeTerminal g_fake;

sys::HANDLE FakeGetStdHandle(sys::DWORD which) {
    return which == sys::STD_INPUT_HANDLE ? kInput : kOutput;
}

sys::BOOL FakeGetConsoleMode(sys::HANDLE handle, sys::DWORD* mode) {
    *mode = handle == kInput ? g_fake.inputMode : g_fake.outputMode;
    return sys::TRUE;
}

sys::BOOL FakeSetConsoleMode(sys::HANDLE handle, sys::DWORD mode) {
    if (handle == kOutput) {
        if (g_fake.refusesVt && (mode & sys::ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
            sys::SetLastError(sys::ERROR_INVALID_PARAMETER);  // a console before Windows 10
            return sys::FALSE;
        }
        g_fake.outputMode = mode;
    } else {
        g_fake.inputMode = mode;
    }
    return sys::TRUE;
}

sys::BOOL FakeWriteConsoleW(sys::HANDLE handle, const void* buffer, sys::DWORD count, sys::DWORD* written, void*) {
    EXPECT_EQ(handle, kOutput);
    g_fake.written.append(static_cast<const char16_t*>(buffer), count);
    *written = count;
    return sys::TRUE;
}

sys::BOOL FakeGetConsoleScreenBufferInfo(sys::HANDLE handle, sys::CONSOLE_SCREEN_BUFFER_INFO* info) {
    EXPECT_EQ(handle, kOutput);
    *info = {};
    info->dwSize = {g_fake.columns, 3000};  // a buffer taller than its window, as on Windows
    info->srWindow = {0, 2970, static_cast<sys::SHORT>(g_fake.columns - 1), static_cast<sys::SHORT>(2970 + g_fake.rows - 1)};
    return sys::TRUE;
}

sys::DWORD FakeWaitForSingleObject(sys::HANDLE handle, sys::DWORD) {
    EXPECT_EQ(handle, kInput);
    return g_fake.records.empty() ? sys::WAIT_TIMEOUT : sys::WAIT_OBJECT_0;
}

sys::BOOL FakeGetNumberOfConsoleInputEvents(sys::HANDLE, sys::DWORD* count) {
    *count = static_cast<sys::DWORD>(g_fake.records.size());
    return sys::TRUE;
}

sys::BOOL FakeReadConsoleInputW(sys::HANDLE, sys::INPUT_RECORD* buffer, sys::DWORD length, sys::DWORD* read) {
    *read = 0;
    while (*read < length && !g_fake.records.empty()) {
        buffer[(*read)++] = g_fake.records.front();
        g_fake.records.pop_front();
    }
    return sys::TRUE;
}

sys::INPUT_RECORD Key(char16_t c, bool down = true, sys::WORD repeat = 1) {
    sys::INPUT_RECORD record{};
    record.EventType = sys::KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down ? sys::TRUE : sys::FALSE;
    record.Event.KeyEvent.wRepeatCount = repeat;
    record.Event.KeyEvent.uChar.UnicodeChar = c;
    return record;
}

class LiveTerminalTest : public ::testing::Test {
protected:
    void SetUp() override { g_fake = FakeTerminal{}; }

private:
    ScopedEntryOverride m_std{sys::kKernelModule, "GetStdHandle", sys::AsFarProc(&FakeGetStdHandle)};
    ScopedEntryOverride m_get{sys::kKernelModule, "GetConsoleMode", sys::AsFarProc(&FakeGetConsoleMode)};
    ScopedEntryOverride m_set{sys::kKernelModule, "SetConsoleMode", sys::AsFarProc(&FakeSetConsoleMode)};
    ScopedEntryOverride m_write{sys::kKernelModule, "WriteConsoleW", sys::AsFarProc(&FakeWriteConsoleW)};
    ScopedEntryOverride m_size{sys::kKernelModule, "GetConsoleScreenBufferInfo",
                               sys::AsFarProc(&FakeGetConsoleScreenBufferInfo)};
    ScopedEntryOverride m_wait{sys::kKernelModule, "WaitForSingleObject", sys::AsFarProc(&FakeWaitForSingleObject)};
    ScopedEntryOverride m_count{sys::kKernelModule, "GetNumberOfConsoleInputEvents",
                                sys::AsFarProc(&FakeGetNumberOfConsoleInputEvents)};
    ScopedEntryOverride m_read{sys::kKernelModule, "ReadConsoleInputW", sys::AsFarProc(&FakeReadConsoleInputW)};
};

TEST_F(LiveTerminalTest, EntersWithKeysAsTheyComeAndGivesEverythingBack) {
    {
        LiveTerminal terminal;
        ASSERT_TRUE(terminal.Enter());
        // Keys one at a time, unseen; Ctrl-C still a control event; size changes as input.
        EXPECT_EQ(g_fake.inputMode & (sys::ENABLE_LINE_INPUT | sys::ENABLE_ECHO_INPUT), 0u);
        EXPECT_NE(g_fake.inputMode & sys::ENABLE_PROCESSED_INPUT, 0u);
        EXPECT_NE(g_fake.inputMode & sys::ENABLE_WINDOW_INPUT, 0u);
        EXPECT_NE(g_fake.outputMode & sys::ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
        EXPECT_EQ(g_fake.written, corvane::cli::kEnterFullScreen);
        // The window, not the buffer behind it.
        const auto size = terminal.Size();
        ASSERT_TRUE(size);
        EXPECT_EQ(size->columns, 100);
        EXPECT_EQ(size->rows, 30);
    }  // leaving scope is a way out too
    EXPECT_EQ(g_fake.inputMode, kTypicalInputMode);
    EXPECT_EQ(g_fake.outputMode, kTypicalOutputMode);
    EXPECT_EQ(g_fake.written, std::u16string(corvane::cli::kEnterFullScreen) + corvane::cli::kLeaveFullScreen);
}

TEST_F(LiveTerminalTest, AConsoleWithoutVtIsRefusedAndLeftAsItWas) {
    g_fake.refusesVt = true;
    LiveTerminal terminal;
    EXPECT_FALSE(terminal.Enter());
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_PARAMETER);
    terminal.Leave();
    EXPECT_EQ(g_fake.inputMode, kTypicalInputMode);
    EXPECT_EQ(g_fake.outputMode, kTypicalOutputMode);
    EXPECT_TRUE(g_fake.written.empty());  // never entered the full screen
}

TEST_F(LiveTerminalTest, ReadsKeyPressesAndSizeChanges) {
    LiveTerminal terminal;
    ASSERT_TRUE(terminal.Enter());
    EXPECT_EQ(terminal.Read(10).keys, u"");  // nothing waits: the timeout
    sys::INPUT_RECORD resize{};
    resize.EventType = sys::WINDOW_BUFFER_SIZE_EVENT;
    g_fake.records = {Key(u'p'), Key(u'p', false), Key(u'd', true, 2), resize, Key(u'q')};
    const auto input = terminal.Read(10);
    EXPECT_EQ(input.keys, u"pddq");  // key releases are not keys; a repeat is
    EXPECT_TRUE(input.resized);
    EXPECT_FALSE(input.gone);
}

// Special keys come as VT sequences; none of their letters is taken for a key (F1 is
// ESC O P, Ctrl-Left ESC [ 1 ; 5 D), and a sequence split over two reads is still one.
TEST_F(LiveTerminalTest, SpecialKeysAreNotTakenForLetters) {
    LiveTerminal terminal;
    ASSERT_TRUE(terminal.Enter());
    auto type = [](const std::u16string& text) {
        for (const char16_t c : text) {
            g_fake.records.push_back(Key(c));
        }
    };
    type(u"\x1bOP\x1b[1;5Dn\x1b[");
    EXPECT_EQ(terminal.Read(10).keys, u"n");
    type(u"15~p");  // the rest of F5's ESC [ 1 5 ~
    EXPECT_EQ(terminal.Read(10).keys, u"p");
    type(u"\x1b");  // the Esc key alone, then a pause: the next key counts
    EXPECT_EQ(terminal.Read(10).keys, u"");
    EXPECT_EQ(terminal.Read(10).keys, u"");
    type(u"q");
    EXPECT_EQ(terminal.Read(10).keys, u"q");
}

}  // namespace
