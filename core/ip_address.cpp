#include "core/ip_address.h"

#include <charconv>
#include <cstring>

#include "core/text_format.h"

namespace corvane {

namespace {

unsigned Group(const std::uint8_t* bytes, int index) {
    return static_cast<unsigned>(bytes[2 * index] << 8 | bytes[2 * index + 1]);
}

std::string Hex(unsigned value) {
    char buffer[8];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    return std::string(buffer, result.ptr);
}

std::string Ipv6Text(const std::uint8_t* bytes) {
    // The longest run of zero groups, at least two long.
    int bestStart = -1;
    int bestLength = 1;
    for (int start = 0; start < 8;) {
        if (Group(bytes, start) != 0) {
            ++start;
            continue;
        }
        int end = start;
        while (end < 8 && Group(bytes, end) == 0) {
            ++end;
        }
        if (end - start > bestLength) {
            bestStart = start;
            bestLength = end - start;
        }
        start = end;
    }
    std::string text;
    for (int index = 0; index < 8; ++index) {
        if (index == bestStart) {
            text += "::";
            index += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') {
            text += ':';
        }
        text += Hex(Group(bytes, index));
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

IpAddress IpAddress::FromV6(const std::uint8_t networkOrder[16]) {
    IpAddress address;
    address.family = Family::V6;
    std::memcpy(address.bytes.data(), networkOrder, 16);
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
    case IpAddress::Family::V4: {
        std::string text;
        for (int index = 0; index < 4; ++index) {
            text += std::to_string(address.bytes[index]);
            if (index < 3) {
                text += '.';
            }
        }
        return text;
    }
    case IpAddress::Family::V6:
        return Ipv6Text(address.bytes.data());
    case IpAddress::Family::None:
        break;
    }
    return {};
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
