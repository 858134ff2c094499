#include <gtest/gtest.h>

#include <string>

#include "core/text_conversion.h"
#include "sys/kernel.h"
#include "tests/support/platform.h"

namespace {

using corvane::testing::kOnWindows;
using corvane::testing::UnderWine;

TEST(TextConversion, Utf16ToUtf8CountsTheTerminatorAndChecksTheBuffer) {
    const char16_t* text = u"h\u00e9\u20ac\U0001F600";  // 1 + 2 + 3 + 4 bytes
    EXPECT_EQ(sys::WideCharToMultiByte(sys::CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 11);
    char exact[11];
    ASSERT_EQ(sys::WideCharToMultiByte(sys::CP_UTF8, 0, text, -1, exact, 11, nullptr, nullptr), 11);
    EXPECT_STREQ(exact, "h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    char small[10];
    sys::SetLastError(0);
    EXPECT_EQ(sys::WideCharToMultiByte(sys::CP_UTF8, 0, text, -1, small, 10, nullptr, nullptr), 0);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INSUFFICIENT_BUFFER);
}

TEST(TextConversion, UndecodableInputFailsWithACode) {
    // With WC_ERR_INVALID_CHARS undecodable text fails everywhere; without it Windows puts
    // in U+FFFD where Linux still fails.
    struct WideCase {
        const char* what;
        std::u16string text;
        std::string replacedOnWindows;  // with its terminator
    };
    for (const WideCase& c : {WideCase{"lone high surrogate", u"a\xD800", std::string("a\xEF\xBF\xBD", 5)},
                              WideCase{"lone low surrogate", u"\xDC00z", std::string("\xEF\xBF\xBDz", 5)},
                              WideCase{"reversed pair", u"\xDC00\xD800", std::string("\xEF\xBF\xBD\xEF\xBF\xBD", 7)}}) {
        char out[16];
        sys::SetLastError(0);
        EXPECT_EQ(sys::WideCharToMultiByte(sys::CP_UTF8, sys::WC_ERR_INVALID_CHARS, c.text.c_str(), -1, out, 16,
                                           nullptr, nullptr),
                  0)
            << c.what;
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_NO_UNICODE_TRANSLATION) << c.what;
        EXPECT_FALSE(corvane::WideToUtf8(c.text)) << c.what;

        sys::SetLastError(0);
        const int written = sys::WideCharToMultiByte(sys::CP_UTF8, 0, c.text.c_str(), -1, out, 16, nullptr, nullptr);
        if (kOnWindows) {
            ASSERT_EQ(written, static_cast<int>(c.replacedOnWindows.size())) << c.what;
            EXPECT_EQ(std::string(out, c.replacedOnWindows.size()), c.replacedOnWindows) << c.what;
        } else {
            EXPECT_EQ(written, 0) << c.what;
            EXPECT_EQ(sys::GetLastError(), sys::ERROR_NO_UNICODE_TRANSLATION) << c.what;
        }
    }
    // The ANSI code page is UTF-8 on Linux, where these fail, and 1252 on Windows, where
    // every one of them is text. As UTF-8 they fail on both.
    struct ByteCase {
        const char* what;
        std::string bytes;
    };
    for (const ByteCase& c : {ByteCase{"stray continuation", "\x80"}, ByteCase{"overlong slash", "\xc0\xaf"},
                              ByteCase{"encoded surrogate", "\xed\xa0\x80"},
                              ByteCase{"above U+10FFFF", "\xf4\x90\x80\x80"}, ByteCase{"truncated", "a\xe2\x82"},
                              ByteCase{"invalid lead", "\xff"}}) {
        char16_t out[16];
        sys::SetLastError(0);
        const int written = sys::MultiByteToWideChar(sys::CP_ACP, sys::MB_COMPOSITE, c.bytes.c_str(), -1, out, 16);
        if (kOnWindows) {
            EXPECT_GT(written, static_cast<int>(c.bytes.size())) << c.what;
        } else {
            EXPECT_EQ(written, 0) << c.what;
            EXPECT_EQ(sys::GetLastError(), sys::ERROR_NO_UNICODE_TRANSLATION) << c.what;
        }
        sys::SetLastError(0);
        EXPECT_EQ(sys::MultiByteToWideChar(sys::CP_UTF8, sys::MB_ERR_INVALID_CHARS, c.bytes.c_str(), -1, out, 16), 0)
            << c.what;
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_NO_UNICODE_TRANSLATION) << c.what;
        EXPECT_FALSE(corvane::Utf8ToWide(c.bytes)) << c.what;
    }
}

TEST(TextConversion, Utf8ToUtf16RoundTripsAndBoundsTheOutput) {
    const std::string utf8 = "a\xc3\xa9\xf0\x9f\x98\x80";
    auto wide = corvane::Utf8ToWide(utf8);
    ASSERT_TRUE(wide);
    EXPECT_EQ(*wide, u"a\u00e9\U0001F600");
    EXPECT_EQ(corvane::WideToUtf8(*wide), utf8);

    char16_t small[3];
    sys::SetLastError(0);
    EXPECT_EQ(sys::MultiByteToWideChar(sys::CP_ACP, sys::MB_COMPOSITE, utf8.c_str(), -1, small, 3), 0);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INSUFFICIENT_BUFFER);
}

TEST(TextConversion, WrongCallsAreRefused) {
    char out[8];
    sys::SetLastError(0);
    // Code page 1252 is Windows' own; Linux knows only UTF-8.
    if (kOnWindows) {
        EXPECT_EQ(sys::WideCharToMultiByte(1252, 0, u"a", -1, out, 8, nullptr, nullptr), 2);
    } else {
        EXPECT_EQ(sys::WideCharToMultiByte(1252, 0, u"a", -1, out, 8, nullptr, nullptr), 0);
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_PARAMETER);
    }
    // Windows documents ERROR_INVALID_FLAGS for any UTF-8 flag but the ERR_INVALID_CHARS
    // ones; Wine 8 ignores the flags and converts.
    char16_t wide[8];
    if (UnderWine()) {
        EXPECT_EQ(sys::WideCharToMultiByte(sys::CP_UTF8, 0x400, u"a", -1, out, 8, nullptr, nullptr), 2);
        EXPECT_EQ(sys::MultiByteToWideChar(sys::CP_UTF8, sys::MB_COMPOSITE | 0x1, "a", -1, wide, 8), 2);
    } else {
        EXPECT_EQ(sys::WideCharToMultiByte(sys::CP_UTF8, 0x400, u"a", -1, out, 8, nullptr, nullptr), 0);
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_FLAGS);
        EXPECT_EQ(sys::MultiByteToWideChar(sys::CP_UTF8, sys::MB_COMPOSITE | 0x1, "a", -1, wide, 8), 0);
        EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_FLAGS);
    }
}

// The lenient conversions never fail: what has no form on the other side is one U+FFFD,
// and everything else converts as the strict conversion would.
TEST(TextConversion, LenientConversionsReplaceWhatHasNoForm) {
    const struct {
        const char* what;
        std::u16string wide;
        std::string utf8;
    } toUtf8[] = {
        {"a pair stays", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
        {"a lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xEF\xBF\xBD" "b"},
        {"a lone low surrogate at the end", std::u16string(u"a") + char16_t(0xDC00), "a\xEF\xBF\xBD"},
        {"two high surrogates, then a pair", std::u16string{char16_t(0xD800), char16_t(0xD83D), char16_t(0xDE00)},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : toUtf8) EXPECT_EQ(corvane::WideToUtf8Lenient(c.wide), c.utf8) << c.what;

    const struct {
        const char* what;
        std::string utf8;
        std::u16string wide;
    } toWide[] = {
        {"valid text", "h\xC3\xA9", u"h\u00e9"},
        {"a stray continuation byte", "a\x80" "b", u"a\uFFFDb"},
        {"a sequence cut short at the end", "a\xE4\xB8", u"a\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : toWide) EXPECT_EQ(corvane::Utf8ToWideLenient(c.utf8), c.wide) << c.what;
}

// One escaping of control characters, in the terminal's form and in JSON's; tab stays.
TEST(TextConversion, ControlCharactersAreEscapedInEitherForm) {
    const std::u16string text = std::u16string(u"a\tb\x1B[2J\x7F\x85\u2028") + char16_t(0xDFFF) + u"\n";
    EXPECT_EQ(corvane::EscapeControlCharacters(text, corvane::EscapeForm::Terminal),
              u"a\tb\\x1B[2J\\x7F\\x85\\u2028\uFFFD\\x0A");
    EXPECT_EQ(corvane::EscapeControlCharacters(text, corvane::EscapeForm::Json),
              u"a\tb\\u001b[2J\\u007f\\u0085\\u2028\uFFFD\\u000a");
}

}  // namespace
