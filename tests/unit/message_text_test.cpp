// Message texts: the program's own table first, the system's text for a code the table
// lacks, and the texts whose wording depends on the platform.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/system_text.h"
#include "sys/kernel.h"
#include "sys/modules.h"
#include "tests/support/module_hooks.h"

namespace {

using corvane::testing::ScopedEntryOverride;

// Codes in no table of the program, each with a text of the fake system below.
constexpr sys::DWORD kTwoLineCode = 0x7A01;
constexpr sys::DWORD kLongCode = 0x7A02;
constexpr sys::DWORD kUnknownCode = 0x7A03;

// The system's message texts as Windows stores them: line breaks inside and at the end.
struct FakeSystemTexts {
    static inline int calls = 0;
    static inline sys::DWORD lastFlags = 0;

    static sys::DWORD FormatMessageW(sys::DWORD flags, const void*, sys::DWORD messageId, sys::DWORD,
                                     sys::LPWSTR buffer, sys::DWORD size, void*) {
        ++calls;
        lastFlags = flags;
        std::u16string text;
        if (messageId == kTwoLineCode) {
            text = u"The pipe is being closed.\r\nTry again later. \r\n";
        } else if (messageId == kLongCode) {
            text = std::u16string(300, u'x') + u"\r\n";
        } else {
            sys::SetLastError(sys::ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
        if (text.size() + 1 > size) {
            sys::SetLastError(sys::ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = u'\0';
        return static_cast<sys::DWORD>(text.size());
    }
};

class SystemTextFallback : public ::testing::Test {
protected:
    void SetUp() override {
        FakeSystemTexts::calls = 0;
        FakeSystemTexts::lastFlags = 0;
    }

    ScopedEntryOverride m_system{sys::kKernelModule, "FormatMessageW", sys::AsFarProc(&FakeSystemTexts::FormatMessageW)};
};

TEST_F(SystemTextFallback, ACodeTheTableLacksTakesTheSystemsTextAsOneLine) {
    EXPECT_EQ(corvane::SystemMessageLine(kTwoLineCode), u"The pipe is being closed. Try again later.");
    EXPECT_EQ(corvane::SystemMessageWithBreak(kTwoLineCode), u"The pipe is being closed. Try again later.\r\n");
    // The system is asked for its text alone, never to allocate or to fill in inserts.
    EXPECT_EQ(FakeSystemTexts::lastFlags & sys::FORMAT_MESSAGE_ALLOCATE_BUFFER, 0u);
    EXPECT_NE(FakeSystemTexts::lastFlags & sys::FORMAT_MESSAGE_IGNORE_INSERTS, 0u);
}

TEST_F(SystemTextFallback, TheTableWinsWhereItHasAText) {
    EXPECT_EQ(corvane::SystemMessageLine(sys::WSAHOST_NOT_FOUND), u"No such host is known.");
    EXPECT_EQ(FakeSystemTexts::calls, 0);
}

TEST_F(SystemTextFallback, FailsCleanlyWhenNeitherHasATextOrItDoesNotFit) {
    sys::WCHAR buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), u'X');
    EXPECT_EQ(sys::FormatMessageW(0x12FF, nullptr, kUnknownCode, sys::LANG_USER_DEFAULT, buffer, 64, nullptr), 0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(buffer[0], u'\0');

    std::fill(std::begin(buffer), std::end(buffer), u'X');
    EXPECT_EQ(sys::FormatMessageW(0x12FF, nullptr, kLongCode, sys::LANG_USER_DEFAULT, buffer, 64, nullptr), 0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], u'\0');

    sys::LPWSTR allocated = nullptr;
    ASSERT_EQ(sys::FormatMessageW(0x1100, nullptr, kLongCode, sys::LANG_USER_DEFAULT,
                                  reinterpret_cast<sys::LPWSTR>(&allocated), 0, nullptr),
              302u);
    EXPECT_EQ(std::u16string(allocated), std::u16string(300, u'x') + u"\r\n");
    sys::LocalFree(allocated);
}

// The system's own texts, for a code the program's table lacks: Windows has one for every
// code it defines; Linux has none for Windows' codes.
TEST(SystemText, ACodeTheTableLacksHasTheSystemsTextWhereThereIsOne) {
    constexpr sys::DWORD kAlreadyExists = 183;  // ERROR_ALREADY_EXISTS
    sys::WCHAR buffer[1024];
    const sys::DWORD length =
        sys::FormatMessageW(0x12FF, nullptr, kAlreadyExists, sys::LANG_USER_DEFAULT, buffer, 1024, nullptr);
#if defined(_WIN32)
    ASSERT_GT(length, 0u) << sys::GetLastError();
    const std::u16string text(buffer, length);
    EXPECT_EQ(text.find_first_of(u"\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"already exists"), std::u16string::npos);
#else
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_MR_MID_NOT_FOUND);
#endif
}

// Refused ICMP echo: on Linux the text says which setting allows it; on Windows no such
// advice applies.
TEST(SystemText, AccessDeniedAdvisesOnlyWhereTheAdviceApplies) {
    const std::u16string text = corvane::SystemMessageLine(sys::ERROR_ACCESS_DENIED);
#if defined(_WIN32)
    EXPECT_EQ(text, u"Access is denied.");
#else
    EXPECT_EQ(text.rfind(u"Access is denied.", 0), 0u);
    EXPECT_NE(text.find(u"net.ipv4.ping_group_range"), std::u16string::npos);
    EXPECT_NE(text.find(u"CAP_NET_RAW"), std::u16string::npos);
#endif
}

}  // namespace
