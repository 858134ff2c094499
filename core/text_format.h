#pragma once

// The number and address formats of the report lines, written without printf so that
// neither user text nor the process locale can change them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// ASCII text as wide text (each byte one code unit).
std::u16string WidenAscii(std::string_view text);

// An unsigned or signed number in decimal ("%u", "%lu", "%d").
std::u16string Decimal(std::uint64_t value);
std::u16string DecimalSigned(std::int64_t value);

// A number with `decimals` decimals, rounded as printf's "%.*f" rounds ("nan", "inf" and
// "-inf" as printf writes them).
std::u16string Fixed(double value, int decimals);
// Three decimals, as the Resolve report's times: always with a point.
std::u16string FixedThree(double value);
// An IPv4 address given as its four bytes in memory (network) order: "a.b.c.d".
std::u16string DottedAddress(const std::uint8_t bytes[4]);
std::u16string DottedAddress(std::uint32_t networkOrderAddress);

// Text padded with spaces to at least `width` units, on the left (right-aligned) or on the
// right (left-aligned); longer text stays whole.
std::u16string PadLeft(std::u16string text, std::size_t width);
std::u16string PadRight(std::u16string text, std::size_t width);

}  // namespace corvane
