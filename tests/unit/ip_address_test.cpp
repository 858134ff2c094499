// The one text form of an address, as every report line and JSON object writes it: the
// cases where RFC 5952 leaves a choice or where a second form once disagreed.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/ip_address.h"
#include "core/text_conversion.h"

namespace {

using corvane::IpAddress;

IpAddress V6(std::array<std::uint16_t, 8> groups, std::uint32_t scope = 0) {
    std::uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(groups[static_cast<std::size_t>(i)] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[static_cast<std::size_t>(i)] & 0xFF);
    }
    return IpAddress::FromV6(bytes, scope);
}

IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t networkOrder = 0;
    std::memcpy(&networkOrder, bytes, 4);
    return IpAddress::FromV4(networkOrder);
}

TEST(IpAddressText, OneFormForEveryFamily) {
    const struct {
        const char* name;
        IpAddress address;
        const char* text;
    } cases[] = {
        {"mapped: the IPv4 part dotted", V6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
        {"mapped, all zero after the prefix", V6({0, 0, 0, 0, 0, 0xffff, 0, 0}), "::ffff:0.0.0.0"},
        {"mapped, the zero run not stretched into the IPv4 part", V6({0, 0, 0, 0, 0, 0xffff, 0, 1}), "::ffff:0.0.0.1"},
        {"compatible (deprecated): hexadecimal", V6({0, 0, 0, 0, 0, 0, 0xc000, 0x0201}), "::c000:201"},
        {"translated (::ffff:0:0:0/96): hexadecimal", V6({0, 0, 0, 0, 0xffff, 0, 0xc000, 0x0201}),
         "::ffff:0:c000:201"},
        {"one zero group stays", V6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
        {"the longer run wins", V6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
        {"of equal runs the first", V6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
        {"a run at the end", V6({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
        {"all zero", V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {"lower case, no leading zeros", V6({0x2001, 0xDB8, 0x0ABC, 0x00F0, 0, 0, 0, 0x000F}), "2001:db8:abc:f0::f"},
        {"scoped: the scope id after %", V6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 3), "fe80::1%3"},
        {"IPv4", V4(203, 0, 113, 1), "203.0.113.1"},
        {"no address", IpAddress{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(corvane::AddressText(c.address), c.text);
        EXPECT_EQ(corvane::WideToUtf8(corvane::AddressWideText(c.address)), c.text);
    }
}

TEST(IpAddressText, AddressesDifferByScopeAndFamily) {
    const IpAddress linkLocal = V6({0xfe80, 0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(linkLocal, V6({0xfe80, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_NE(linkLocal, V6({0xfe80, 0, 0, 0, 0, 0, 0, 1}, 2));
    // 0.0.0.1 and ::1 share no meaning, whatever their bytes.
    EXPECT_NE(V4(0, 0, 0, 1), V6({0, 0, 0, 0, 0, 0, 0, 1}));
}

}  // namespace
