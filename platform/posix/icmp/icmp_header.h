#pragma once

// The eight bytes that every ICMP and ICMPv6 message of the echo services starts with, read
// the same way for both: type, code, checksum, and for echo messages the identifier and
// sequence (for errors, the type's own four bytes).

#include <cstdint>
#include <optional>
#include <span>

#include "platform/byte_cursor.h"

namespace sys::platform {

struct IcmpHeader {
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint16_t checksum = 0;
    std::uint16_t identifier = 0;  // host order
    std::uint16_t sequence = 0;    // host order
};

// Nothing when the message is shorter than the header.
inline std::optional<IcmpHeader> ReadIcmpHeader(std::span<const std::uint8_t> message) {
    ByteCursor in(message);
    IcmpHeader header;
    header.type = in.U8();
    header.code = in.U8();
    header.checksum = in.U16();
    header.identifier = in.U16();
    header.sequence = in.U16();
    if (in.Failed()) {
        return std::nullopt;
    }
    return header;
}

}  // namespace sys::platform
