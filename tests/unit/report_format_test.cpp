// The pieces every report line is made of: numbers, addresses, message texts, and how
// the command-line tool prints a report and reads its arguments.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "cli/command_line.h"
#include "cli/terminal_text.h"
#include "core/system_text.h"
#include "core/text_conversion.h"
#include "core/text_format.h"
#include "sys/kernel.h"
#include "tests/support/narrow.h"

namespace {

using corvane::testing::Narrow;

TEST(ReportFormat, FixedThreeRoundsLikePrintf) {
    for (double value : {0.0, 1.2346, 1.2345, 0.0005, 0.0015, 999.9995, 1234.5, 123456789.0001, 2.5e-7, 7.0}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.3f", value);
        EXPECT_EQ(Narrow(corvane::FixedThree(value)), expected) << value;
    }
}

TEST(ReportFormat, AddressesAndNumbersAreUnsignedDecimal) {
    const std::uint8_t high[4] = {255, 128, 0, 200};
    EXPECT_EQ(corvane::DottedAddress(high), u"255.128.0.200");
    std::uint32_t loopback;
    const std::uint8_t loopbackBytes[4] = {127, 0, 0, 1};
    std::memcpy(&loopback, loopbackBytes, 4);
    EXPECT_EQ(corvane::DottedAddress(loopback), u"127.0.0.1");
    EXPECT_EQ(corvane::Decimal(4294967295u), u"4294967295");
    EXPECT_EQ(corvane::DecimalSigned(-42), u"-42");
}

TEST(ReportFormat, MessageTextComesInBothForms) {
    EXPECT_EQ(corvane::SystemMessageLine(sys::WSAHOST_NOT_FOUND), u"No such host is known.");
    EXPECT_EQ(corvane::SystemMessageWithBreak(sys::DNS_ERROR_RCODE_NAME_ERROR), u"DNS name does not exist.\r\n");
    EXPECT_EQ(corvane::WithoutFinalLineBreak(u"text\r\n"), u"text");
    EXPECT_EQ(corvane::WithoutFinalLineBreak(u"text"), u"text");
}

TEST(ReportFormat, FormatMessageFailsCleanlyForUnknownCodesAndSmallBuffers) {
    sys::WCHAR buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'X');
    EXPECT_EQ(sys::FormatMessageW(0x12FF, nullptr, 0xDEAD, sys::LANG_USER_DEFAULT, buffer, 8, nullptr), 0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(buffer[0], u'\0');

    std::fill(std::begin(buffer), std::end(buffer), u'X');
    EXPECT_EQ(sys::FormatMessageW(0x12FF, nullptr, sys::WSAHOST_NOT_FOUND, sys::LANG_USER_DEFAULT, buffer, 8,
                                  nullptr),
              0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], u'\0');

    sys::LPWSTR allocated = reinterpret_cast<sys::LPWSTR>(0x1);
    EXPECT_EQ(sys::FormatMessageW(0x1100, nullptr, 0xDEAD, sys::LANG_USER_DEFAULT,
                                  reinterpret_cast<sys::LPWSTR>(&allocated), 0, nullptr),
              0u);
    EXPECT_EQ(allocated, nullptr);
}

TEST(ReportFormat, EveryCodeTheProgramSetsHasAText) {
    for (sys::DWORD code : {sys::ERROR_CALL_NOT_IMPLEMENTED, sys::ERROR_UNEXP_NET_ERR, sys::ERROR_CANCELLED,
                            sys::ERROR_INSUFFICIENT_BUFFER, sys::ERROR_NO_UNICODE_TRANSLATION,
                            sys::WSAHOST_NOT_FOUND, sys::WSATRY_AGAIN, sys::WSANO_RECOVERY, sys::WSANO_DATA,
                            sys::DNS_ERROR_RCODE_FORMAT_ERROR, sys::DNS_ERROR_RCODE_SERVER_FAILURE,
                            sys::DNS_ERROR_RCODE_NAME_ERROR, sys::DNS_ERROR_RCODE_REFUSED, sys::DNS_INFO_NO_RECORDS,
                            sys::DNS_ERROR_BAD_PACKET, sys::ERROR_TIMEOUT, sys::DNS_ERROR_NO_DNS_SERVERS,
                            sys::ERROR_INVALID_NAME, sys::IP_REQ_TIMED_OUT, sys::IP_TTL_EXPIRED_TRANSIT}) {
        const std::u16string text = corvane::SystemMessageLine(code);
        EXPECT_NE(text, corvane::kNoMessageText) << code;
        EXPECT_EQ(text.find_first_of(u"\r\n"), std::u16string::npos) << code;
    }
}

// The report's "\r\n" becomes the platform's line end: LF on Linux, CR LF on Windows.
TEST(TerminalText, LineBreaksBecomeTheLineEndAndControlsBecomeVisible) {
    struct Case {
        const char* what;
        std::u16string report;
        std::u16string printedLinux;
        std::u16string printedWindows;
    };
    const Case cases[] = {
        {"lines", u"Name: \"a\"\r\nTime: 1.000 ms\r\n", u"Name: \"a\"\nTime: 1.000 ms\n",
         u"Name: \"a\"\r\nTime: 1.000 ms\r\n"},
        {"tabs kept", u"  1\t2 ms\r\n", u"  1\t2 ms\n", u"  1\t2 ms\r\n"},
        {"escape sequence", u"Name: \"\x1b[31mred\"\r\n", u"Name: \"\\x1B[31mred\"\n",
         u"Name: \"\\x1B[31mred\"\r\n"},
        {"lone line feed and carriage return", u"a\nb\rc\r\n", u"a\\x0Ab\\x0Dc\n", u"a\\x0Ab\\x0Dc\r\n"},
        {"carriage return before the line end", u"a\r\r\n", u"a\\x0D\n", u"a\\x0D\r\n"},
        {"C1 control and line separator", u"\u0085\u2028", u"\\x85\\u2028", u"\\x85\\u2028"},
        {"unpaired surrogate", u"a\xD800z", u"a\uFFFDz", u"a\uFFFDz"},
        {"non-ASCII kept", u"h\u00e9\u4e2d\U0001F600", u"h\u00e9\u4e2d\U0001F600", u"h\u00e9\u4e2d\U0001F600"},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(corvane::cli::TerminalText(c.report), c.printedWindows) << c.what;
#else
        EXPECT_EQ(corvane::cli::TerminalText(c.report), c.printedLinux) << c.what;
#endif
    }
    EXPECT_EQ(corvane::cli::TerminalTextInLine(u"a\r\nb\nc"), u"a\\x0D\\x0Ab\\x0Ac");
}

// The program's own messages (usage, errors quoting an argument) have "\n" line ends.
TEST(TerminalText, MessagesGetTheLineEndAndShowWhatIsNotText) {
    struct Case {
        const char* what;
        std::string message;
        std::u16string printedLinux;
        std::u16string printedWindows;
    };
    const Case cases[] = {
        {"lines", "Usage: a\n  b\n", u"Usage: a\n  b\n", u"Usage: a\r\n  b\r\n"},
        {"quoted escape sequence", "unknown command '\x1b[2J'\n", u"unknown command '\\x1B[2J'\n",
         u"unknown command '\\x1B[2J'\r\n"},
        {"carriage return in an argument", "'a\rb'\n", u"'a\\x0Db'\n", u"'a\\x0Db'\r\n"},
        {"UTF-8 kept", "h\xc3\xa9 \xf0\x9f\x98\x80", u"h\u00e9 \U0001F600", u"h\u00e9 \U0001F600"},
        {"bytes that are not UTF-8", "x\xff\xc3y\xe2\x82", u"x\uFFFD\uFFFDy\uFFFD\uFFFD",
         u"x\uFFFD\uFFFDy\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        EXPECT_EQ(corvane::cli::MessageText(c.message), c.printedWindows) << c.what;
#else
        EXPECT_EQ(corvane::cli::MessageText(c.message), c.printedLinux) << c.what;
#endif
    }
}

TEST(CommandLine, ParsesResolveAndRejectsWhatItDoesNotKnow) {
    using corvane::cli::Command;
    corvane::cli::UsageError error;

    auto line = corvane::cli::ParseCommandLine({"resolve", "--ipv6-only", "--alternate", "host.test"}, error);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->command, Command::Resolve);
    EXPECT_FALSE(line->ipv4Only);
    EXPECT_TRUE(line->ipv6Only);
    EXPECT_TRUE(line->alternate);
    EXPECT_EQ(line->host, "host.test");

    line = corvane::cli::ParseCommandLine({"resolve", "--", "--ipv4-only"}, error);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->host, "--ipv4-only");
    EXPECT_FALSE(line->ipv4Only);

    line = corvane::cli::ParseCommandLine({"resolve", ""}, error);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->host, "");

    EXPECT_EQ(corvane::cli::ParseCommandLine({"--version"}, error)->command, Command::Version);
    EXPECT_EQ(corvane::cli::ParseCommandLine({"resolve", "--help"}, error)->command, Command::Help);

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {}, {"resolv", "x"}, {"resolve"}, {"resolve", "a", "b"}, {"resolve", "--ipv5-only", "x"}}) {
        error.message.clear();
        EXPECT_FALSE(corvane::cli::ParseCommandLine(bad, error));
        EXPECT_FALSE(error.message.empty());
    }
}

}  // namespace
