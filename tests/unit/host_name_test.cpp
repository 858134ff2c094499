#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/host_name.h"

namespace {

using corvane::IsHostWhiteSpace;
using corvane::NormalizeHostName;

std::u16string Normalized(std::u16string text) {
    NormalizeHostName(text);
    return text;
}

struct NormalizeCase {
    const char* what;
    std::u16string input;
    std::u16string expected;
};

TEST(HostName, CutsSchemeThenPathThenTrims) {
    const NormalizeCase cases[] = {
        {"empty", u"", u""},
        {"scheme separator alone", u"://", u""},
        {"URL with port and path", u"http://host.example.test:443/dir/page.html", u"host.example.test:443"},
        {"surrounding white space", u"  host.example.test\t\r\n", u"host.example.test"},
        {"blank before a scheme goes with it", u" http://host.example.test/", u"host.example.test"},
        {"blanks inside the kept part become trailing", u"http:// host.example.test /x", u"host.example.test"},
        {"a scheme inside a query still wins", u"host.example.test/go?to=http://other.example.test/x",
         u"other.example.test"},
        {"path only", u"/dir", u""},
        {"one slash is no scheme", u"http:/host.example.test", u"http:"},
        {"case kept", u"HTTPS://Host.Example.Test", u"Host.Example.Test"},
        {"user part kept", u"user@host.example.test", u"user@host.example.test"},
        {"brackets kept", u"[2001:db8::1]", u"[2001:db8::1]"},
        {"prefix length cut", u"2001:db8::1/64", u"2001:db8::1"},
        {"blanks only", u"     ", u""},
        {"no-break space and vertical tab trimmed", u"\u00a0\vhost\f\u00a0", u"host"},
        {"ideographic and em spaces trimmed", u"\u3000\u2003host\u2029\u205f", u"host"},
        {"inner white space kept", u" a b ", u"a b"},
        {"next line (U+0085) is not trimmed", u"\u0085host\u0085", u"\u0085host\u0085"},
        {"zero width space is not white space", u"\u200bhost", u"\u200bhost"},
        {"U+FFFF is not white space", u"host\uffff", u"host\uffff"},
        {"percent signs untouched", u"%s%n", u"%s%n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Normalized(c.input), c.expected) << c.what;
    }
}

TEST(HostName, WhiteSpaceBelowU0100IsExactlyTheSevenUnits) {
    const char16_t expected[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0};
    for (char16_t unit = 0; unit < 0x100; ++unit) {
        const bool listed = std::find(std::begin(expected), std::end(expected), unit) != std::end(expected);
        EXPECT_EQ(IsHostWhiteSpace(unit), listed) << "U+" << std::hex << static_cast<int>(unit);
    }
}

TEST(HostName, WhiteSpaceAboveU00FFFollowsTheUnicodeProperty) {
    const char16_t spaces[] = {0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char16_t unit : spaces) {
        EXPECT_TRUE(IsHostWhiteSpace(unit)) << std::hex << static_cast<int>(unit);
    }
    const char16_t notSpaces[] = {0x0100, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0xD800, 0xFFFF};
    for (char16_t unit : notSpaces) {
        EXPECT_FALSE(IsHostWhiteSpace(unit)) << std::hex << static_cast<int>(unit);
    }
}

TEST(HostName, ApplyingItTwiceChangesNothing) {
    const std::u16string inputs[] = {
        u"", u"://", u"a://b://c/d", u" x ://  y / z", u"//host", u"\u3000://\u3000h\u3000/", u"a/b://c",
        u"http://:///", u"\t://\t", u"https://[::1]:8080/?q=http://x/",
    };
    for (const auto& input : inputs) {
        const std::u16string once = Normalized(input);
        EXPECT_EQ(Normalized(once), once);
    }
}

}  // namespace
