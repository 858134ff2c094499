#pragma once

// An address as the results of the commands carry it: IPv4 today, IPv6 beside it, so a
// record never has to be widened from a bare 32-bit value.

#include <array>
#include <cstdint>
#include <string>

namespace corvane {

struct IpAddress {
    enum class Family : std::uint8_t { None, V4, V6 };

    Family family = Family::None;
    // Network byte order; an IPv4 address fills the first four bytes.
    std::array<std::uint8_t, 16> bytes{};

    // 0.0.0.0 stands for "no address" wherever the reports take a 32-bit value.
    static IpAddress FromV4(std::uint32_t networkOrder);
    static IpAddress FromV6(const std::uint8_t networkOrder[16]);

    bool Empty() const { return family == Family::None; }
    std::uint32_t V4() const;  // network byte order; 0 for other families
};

// The standard text form: dotted decimal for IPv4, RFC 5952 for IPv6 (lower case, the
// longest run of two or more zero groups shortened to "::", the first of equal runs).
// Empty for no address.
std::string AddressText(const IpAddress& address);

// The report's form of an IPv6 address: its eight 16-bit groups in decimal, joined by ":".
std::u16string DecimalGroups(const std::uint8_t networkOrder[16]);

}  // namespace corvane
