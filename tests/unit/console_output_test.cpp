// How corvane-cli's text reaches its streams. Whether a stream is a console cannot be
// chosen from a test (under CTest both are pipes), so the four console entries stand in
// for the system here: a console must get the wide text, a redirected stream UTF-8 bytes,
// however the system splits the writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/console_output.h"
#include "sys/console.h"
#include "sys/errors.h"
#include "tests/support/module_hooks.h"

namespace {

using corvane::cli::Print;
using corvane::cli::Stream;
using corvane::testing::ScopedEntryOverride;

// What the fake system holds and saw. The handles are fake values, only compared.
struct FakeConsole {
    bool isConsole = false;
    bool hasStreams = true;
    sys::DWORD takesAtMost = 0xFFFFFFFF;  // per write, in units or bytes
    bool writesFail = false;
    bool writesStall = false;  // success with nothing written
    std::vector<sys::DWORD> handlesAsked;
    std::vector<std::u16string> consoleWrites;
    std::string bytes;
    int fileWrites = 0;
};
FakeConsole g_fake;

sys::HANDLE const kOutput = reinterpret_cast<sys::HANDLE>(0x1000);
sys::HANDLE const kError = reinterpret_cast<sys::HANDLE>(0x2000);

sys::HANDLE FakeGetStdHandle(sys::DWORD which) {
    g_fake.handlesAsked.push_back(which);
    if (!g_fake.hasStreams) {
        return nullptr;
    }
    return which == sys::STD_OUTPUT_HANDLE ? kOutput : kError;
}

sys::BOOL FakeGetConsoleMode(sys::HANDLE handle, sys::DWORD* mode) {
    if (!g_fake.isConsole || (handle != kOutput && handle != kError)) {
        sys::SetLastError(sys::ERROR_INVALID_HANDLE);
        return sys::FALSE;
    }
    *mode = 3;
    return sys::TRUE;
}

sys::BOOL FakeWriteConsoleW(sys::HANDLE handle, const void* buffer, sys::DWORD count, sys::DWORD* written, void*) {
    EXPECT_TRUE(g_fake.isConsole);
    EXPECT_TRUE(handle == kOutput || handle == kError);
    if (g_fake.writesFail) {
        sys::SetLastError(sys::ERROR_INVALID_HANDLE);
        return sys::FALSE;
    }
    const sys::DWORD taken = g_fake.writesStall ? 0 : std::min(count, g_fake.takesAtMost);
    g_fake.consoleWrites.emplace_back(static_cast<const char16_t*>(buffer), taken);
    *written = taken;
    return sys::TRUE;
}

sys::BOOL FakeWriteFile(sys::HANDLE handle, const void* buffer, sys::DWORD count, sys::DWORD* written, void*) {
    EXPECT_FALSE(g_fake.isConsole);
    EXPECT_TRUE(handle == kOutput || handle == kError);
    ++g_fake.fileWrites;
    if (g_fake.writesFail) {
        sys::SetLastError(sys::ERROR_NO_DATA);
        return sys::FALSE;
    }
    const sys::DWORD taken = g_fake.writesStall ? 0 : std::min(count, g_fake.takesAtMost);
    g_fake.bytes.append(static_cast<const char*>(buffer), taken);
    *written = taken;
    return sys::TRUE;
}

class ConsoleOutput : public ::testing::Test {
protected:
    void SetUp() override { g_fake = FakeConsole{}; }

    std::u16string ConsoleText() const {
        std::u16string all;
        for (const std::u16string& write : g_fake.consoleWrites) {
            all += write;
        }
        return all;
    }

private:
    ScopedEntryOverride m_std{sys::kKernelModule, "GetStdHandle", sys::AsFarProc(&FakeGetStdHandle)};
    ScopedEntryOverride m_mode{sys::kKernelModule, "GetConsoleMode", sys::AsFarProc(&FakeGetConsoleMode)};
    ScopedEntryOverride m_console{sys::kKernelModule, "WriteConsoleW", sys::AsFarProc(&FakeWriteConsoleW)};
    ScopedEntryOverride m_file{sys::kKernelModule, "WriteFile", sys::AsFarProc(&FakeWriteFile)};
};

// Latin, Cyrillic, Han and a character beyond the basic plane, as a host may be typed.
const std::u16string kAnyScript = u"h\u00e9 \u0434\u043e\u043c \u4e2d\u6587 \U0001F600\n";
const std::string kAnyScriptUtf8 =
    "h\xc3\xa9 \xd0\xb4\xd0\xbe\xd0\xbc \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80\n";

TEST_F(ConsoleOutput, AConsoleGetsTheWideTextOfEachStream) {
    g_fake.isConsole = true;
    EXPECT_TRUE(Print(Stream::Output, kAnyScript));
    EXPECT_TRUE(Print(Stream::Error, u"e"));
    EXPECT_EQ(g_fake.handlesAsked, (std::vector<sys::DWORD>{sys::STD_OUTPUT_HANDLE, sys::STD_ERROR_HANDLE}));
    EXPECT_EQ(ConsoleText(), kAnyScript + u"e");
    EXPECT_EQ(g_fake.fileWrites, 0);
}

TEST_F(ConsoleOutput, ARedirectedStreamGetsUtf8EvenWhenEachWriteTakesAFewBytes) {
    EXPECT_TRUE(Print(Stream::Output, kAnyScript));
    EXPECT_EQ(g_fake.bytes, kAnyScriptUtf8);
    EXPECT_EQ(g_fake.fileWrites, 1);

    g_fake = FakeConsole{};
    g_fake.takesAtMost = 3;
    EXPECT_TRUE(Print(Stream::Output, kAnyScript));
    EXPECT_EQ(g_fake.bytes, kAnyScriptUtf8);
    EXPECT_TRUE(g_fake.consoleWrites.empty());
}

// A long text goes to the console in pieces; a piece never ends between the two halves
// of a surrogate pair, and what the console did not take is written again.
TEST_F(ConsoleOutput, LongConsoleTextIsWrittenInPiecesThatKeepSurrogatePairsWhole) {
    g_fake.isConsole = true;
    std::u16string text;
    for (int i = 0; i < 5000; ++i) {
        text += u"ab\U0001F600";  // the pairs fall on both sides of every even boundary
    }
    for (const sys::DWORD takesAtMost : {sys::DWORD{0xFFFFFFFF}, sys::DWORD{999}}) {
        g_fake.consoleWrites.clear();
        g_fake.takesAtMost = takesAtMost;
        EXPECT_TRUE(Print(Stream::Output, text));
        EXPECT_EQ(ConsoleText(), text) << takesAtMost;
        EXPECT_GT(g_fake.consoleWrites.size(), 1u);
        for (const std::u16string& write : g_fake.consoleWrites) {
            EXPECT_LE(write.size(), 65536u / sizeof(char16_t));
            if (takesAtMost == 0xFFFFFFFF) {
                ASSERT_FALSE(write.empty());
                EXPECT_FALSE(write.back() >= 0xD800 && write.back() <= 0xDBFF) << write.size();
            }
        }
    }
}

TEST_F(ConsoleOutput, AMissingStreamOrAFailedWriteEndsThePrint) {
    g_fake.hasStreams = false;
    EXPECT_FALSE(Print(Stream::Output, u"x\n"));
    EXPECT_EQ(g_fake.fileWrites, 0);
    EXPECT_TRUE(g_fake.consoleWrites.empty());

    for (const bool isConsole : {false, true}) {
        g_fake = FakeConsole{};
        g_fake.isConsole = isConsole;
        g_fake.writesFail = true;
        EXPECT_FALSE(Print(Stream::Output, u"x\n")) << isConsole;

        // A write that succeeds without taking anything must not be retried for ever.
        g_fake = FakeConsole{};
        g_fake.isConsole = isConsole;
        g_fake.writesStall = true;
        EXPECT_FALSE(Print(Stream::Output, u"x\n")) << isConsole;
    }
}

}  // namespace
