#include "core/ip_address.h"

#include <charconv>
#include <cstring>

#include "core/text_format.h"

namespace corvane {

namespace {

unsigned Group(const std::uint8_t* bytes, int index) {
    return static_cast<unsigned>(bytes[2 * index] << 8 | bytes[2 * index + 1]);
}

std::string Number(unsigned value, int base) {
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
    return std::string(buffer, result.ptr);
}

std::string Dotted(const std::uint8_t* bytes) {
    std::string text;
    for (int index = 0; index < 4; ++index) {
        if (index > 0) {
            text += '.';
        }
        text += Number(bytes[index], 10);
    }
    return text;
}

// ::ffff:0:0/96, the one kind RFC 5952 writes with its last 32 bits dotted.
bool Ipv4Mapped(const std::uint8_t* bytes) {
    static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes, kPrefix, sizeof kPrefix) == 0;
}

std::string Ipv6Text(const std::uint8_t* bytes) {
    const bool mapped = Ipv4Mapped(bytes);
    const int groups = mapped ? 6 : 8;  // the hexadecimal ones
    // The longest run of zero groups, at least two long.
    int bestStart = -1;
    int bestLength = 1;
    for (int start = 0; start < groups;) {
        if (Group(bytes, start) != 0) {
            ++start;
            continue;
        }
        int end = start;
        while (end < groups && Group(bytes, end) == 0) {
            ++end;
        }
        if (end - start > bestLength) {
            bestStart = start;
            bestLength = end - start;
        }
        start = end;
    }
    std::string text;
    for (int index = 0; index < groups; ++index) {
        if (index == bestStart) {
            text += "::";
            index += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') {
            text += ':';
        }
        text += Number(Group(bytes, index), 16);
    }
    if (mapped) {
        text += ':' + Dotted(bytes + 12);
    }
    return text;
}

}  // namespace

IpAddress IpAddress::FromV4(std::uint32_t networkOrder) {
    IpAddress address;
    address.family = Family::V4;
    std::memcpy(address.bytes.data(), &networkOrder, 4);
    return address;
}

IpAddress IpAddress::FromV6(const std::uint8_t networkOrder[16], std::uint32_t scopeId) {
    IpAddress address;
    address.family = Family::V6;
    std::memcpy(address.bytes.data(), networkOrder, 16);
    address.scopeId = scopeId;
    return address;
}

std::uint32_t IpAddress::V4() const {
    std::uint32_t value = 0;
    if (family == Family::V4) {
        std::memcpy(&value, bytes.data(), 4);
    }
    return value;
}

std::string AddressText(const IpAddress& address) {
    switch (address.family) {
    case IpAddress::Family::V4:
        return Dotted(address.bytes.data());
    case IpAddress::Family::V6: {
        std::string text = Ipv6Text(address.bytes.data());
        if (address.scopeId != 0) {
            text += '%' + Number(address.scopeId, 10);
        }
        return text;
    }
    case IpAddress::Family::None:
        break;
    }
    return {};
}

std::u16string AddressWideText(const IpAddress& address) {
    return WidenAscii(AddressText(address));
}

std::u16string DecimalGroups(const std::uint8_t networkOrder[16]) {
    std::u16string text;
    for (int index = 0; index < 8; ++index) {
        text += Decimal(Group(networkOrder, index));
        if (index < 7) {
            text += u':';
        }
    }
    return text;
}

}  // namespace corvane
