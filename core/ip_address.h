#pragma once

// The one address type of the program: the family, the bytes in network order and, for an
// IPv6 address, the scope (the interface a link-local address belongs to). Every record that
// carries an address carries this, and every text of an address comes from AddressText.

#include <array>
#include <cstdint>
#include <string>

namespace corvane {

struct IpAddress {
    enum class Family : std::uint8_t { None, V4, V6 };

    Family family = Family::None;
    // Network byte order; an IPv4 address fills the first four bytes.
    std::array<std::uint8_t, 16> bytes{};
    // The IPv6 scope id (an interface index); 0 for none and for every IPv4 address.
    std::uint32_t scopeId = 0;

    // 0.0.0.0 stands for "no address" wherever the reports take a 32-bit value.
    static IpAddress FromV4(std::uint32_t networkOrder);
    static IpAddress FromV6(const std::uint8_t networkOrder[16], std::uint32_t scopeId = 0);

    bool Empty() const { return family == Family::None; }
    bool IsV6() const { return family == Family::V6; }
    std::uint32_t V4() const;  // network byte order; 0 for other families
    bool operator==(const IpAddress& other) const = default;
};

// The standard text form: dotted decimal for IPv4; RFC 5952 for IPv6 (lower case, no
// leading zeros, the longest run of two or more zero groups shortened to "::", the first of
// equal runs), with the recommended mixed form for an IPv4-mapped address
// ("::ffff:192.0.2.1") and, for a scoped address, "%" and the scope id (RFC 4007).
// Empty for no address.
std::string AddressText(const IpAddress& address);
// The same text as wide text, for the report lines.
std::u16string AddressWideText(const IpAddress& address);

// The report's form of an IPv6 address: its eight 16-bit groups in decimal, joined by ":".
std::u16string DecimalGroups(const std::uint8_t networkOrder[16]);

}  // namespace corvane
