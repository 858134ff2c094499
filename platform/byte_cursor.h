#pragma once

// A bounded cursor over received bytes, for the wire parsers of the system layer (ICMP,
// ICMPv6, DNS). Every read is checked against the end of the bytes: a read that does not fit
// returns zero (or an empty span), reads nothing, and marks the cursor failed. The failure
// sticks, so every later read fails too and a parser can take a whole run of fields and check
// once at the end, instead of checking a length before each field.

#include <cstddef>
#include <cstdint>
#include <span>

namespace sys::platform {

class ByteCursor {
public:
    ByteCursor() = default;
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // Big-endian (network order) integers.
    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();

    // The next `count` bytes, as a view into the input; empty when they do not fit.
    std::span<const std::uint8_t> Bytes(std::size_t count);
    void Skip(std::size_t count);

    // A cursor over the next `count` bytes, which this one moves past. Reads through it stop
    // at its own end and fail it alone; when the range does not fit, this cursor fails and the
    // one returned is failed as well.
    ByteCursor Sub(std::size_t count);

    // Offset from the start of this cursor's bytes, and what is left after it.
    std::size_t Position() const { return m_pos; }
    std::size_t Remaining() const { return m_bytes.size() - m_pos; }
    std::span<const std::uint8_t> Rest() const { return m_bytes.subspan(m_pos); }
    bool AtEnd() const { return Remaining() == 0; }

    bool Failed() const { return m_failed; }
    bool Ok() const { return !m_failed; }

private:
    // True when `count` more bytes can be read; otherwise the cursor fails.
    bool Take(std::size_t count);

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

}  // namespace sys::platform
