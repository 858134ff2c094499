#include "platform/byte_cursor.h"

namespace sys::platform {

bool ByteCursor::Take(std::size_t count) {
    if (m_failed || count > Remaining()) {
        m_failed = true;
        return false;
    }
    return true;
}

std::uint8_t ByteCursor::U8() {
    if (!Take(1)) {
        return 0;
    }
    return m_bytes[m_pos++];
}

std::uint16_t ByteCursor::U16() {
    if (!Take(2)) {
        return 0;
    }
    const auto value = static_cast<std::uint16_t>((m_bytes[m_pos] << 8) | m_bytes[m_pos + 1]);
    m_pos += 2;
    return value;
}

std::uint32_t ByteCursor::U32() {
    if (!Take(4)) {
        return 0;
    }
    const std::uint32_t high = U16();
    return (high << 16) | U16();
}

std::span<const std::uint8_t> ByteCursor::Bytes(std::size_t count) {
    if (!Take(count)) {
        return {};
    }
    const std::span<const std::uint8_t> bytes = m_bytes.subspan(m_pos, count);
    m_pos += count;
    return bytes;
}

void ByteCursor::Skip(std::size_t count) {
    if (Take(count)) {
        m_pos += count;
    }
}

ByteCursor ByteCursor::Sub(std::size_t count) {
    if (!Take(count)) {
        ByteCursor failed;
        failed.m_failed = true;
        return failed;
    }
    return ByteCursor(Bytes(count));
}

}  // namespace sys::platform
