#pragma once

// The number and address formats of the report lines, written without printf so that
// neither user text nor the process locale can change them.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// ASCII text as wide text (each byte one code unit).
std::u16string WidenAscii(std::string_view text);

// An unsigned or signed number in decimal ("%u", "%lu", "%d").
std::u16string Decimal(std::uint64_t value);
std::u16string DecimalSigned(std::int64_t value);

// A number with three decimals, rounded as printf's "%.3f" rounds, always with a point.
std::u16string FixedThree(double value);
// The same with `decimals` decimals (0 to 9).
std::u16string FixedDecimals(double value, int decimals);

// Text padded with spaces to `width` units, on the left (AlignRight) or the right
// (AlignLeft); text as long or longer is left as it is. For the columns of tables.
std::u16string AlignRight(std::u16string text, std::size_t width);
std::u16string AlignLeft(std::u16string text, std::size_t width);

// An IPv4 address given as its four bytes in memory (network) order: "a.b.c.d".
std::u16string DottedAddress(const std::uint8_t bytes[4]);
std::u16string DottedAddress(std::uint32_t networkOrderAddress);

// An IPv6 address given as its sixteen bytes in network order, in RFC 5952's text: groups
// in lower-case hexadecimal without leading zeros, the longest run of two or more zero
// groups (the first of equal runs) as "::", and an IPv4-mapped address with its IPv4 part
// dotted ("::ffff:192.0.2.1").
std::u16string Ipv6AddressText(const std::uint8_t bytes[16]);

}  // namespace corvane
