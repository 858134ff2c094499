// Runs the AS look-ups of a run on the system's DnsQuery_W, for the lab test that compares
// them under Wine with the Linux build's: as_lookup_probe [--wait=MS] SERVER ADDRESS...
//
// SERVER is the IPv4 name server to ask (dotted); each ADDRESS is an IPv4 address (dotted)
// or an IPv6 address as its 32 hexadecimal digits. Every address is requested at once, and
// each gets one line once its AS and name are in or the wait is over: "ADDRESS NUMBER NAME",
// "ADDRESS NUMBER" without a name, or "ADDRESS -" without an answer. The wait is MS
// milliseconds in all (10000 unless given); the program then ends, whatever is still pending.
// Names are printed in ASCII, anything else as "?".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "trace/as_lookup.h"

namespace {

using Clock = std::chrono::steady_clock;

std::optional<corvane::IpAddress> ParseDotted(const std::string& text) {
    corvane::IpAddress address;
    address.family = corvane::IpAddress::Family::V4;
    std::size_t part = 0;
    unsigned value = 0;
    bool digits = false;
    for (const char c : text + ".") {
        if (c >= '0' && c <= '9' && value <= 255) {
            value = value * 10 + static_cast<unsigned>(c - '0');
            digits = true;
        } else if (c == '.' && digits && value <= 255 && part < 4) {
            address.bytes[part++] = static_cast<std::uint8_t>(value);
            value = 0;
            digits = false;
        } else {
            return std::nullopt;
        }
    }
    return part == 4 ? std::optional(address) : std::nullopt;
}

std::optional<corvane::IpAddress> ParseHex(const std::string& text) {
    if (text.size() != 32) {
        return std::nullopt;
    }
    corvane::IpAddress address;
    address.family = corvane::IpAddress::Family::V6;
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        const int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (nibble < 0) {
            return std::nullopt;
        }
        address.bytes[i / 2] = static_cast<std::uint8_t>(address.bytes[i / 2] | (nibble << (i % 2 == 0 ? 4 : 0)));
    }
    return address;
}

std::string Ascii(const std::u16string& text) {
    std::string out;
    for (const char16_t unit : text) {
        out += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    long waitMs = 10000;
    if (argc > 1 && std::string(argv[1]).rfind("--wait=", 0) == 0) {
        waitMs = std::strtol(argv[1] + 7, nullptr, 10);
        ++first;
    }
    if (argc < first + 2 || waitMs <= 0) {
        std::fprintf(stderr, "usage: as_lookup_probe [--wait=MS] SERVER ADDRESS...\n");
        return 2;
    }
    const std::optional<corvane::IpAddress> server = ParseDotted(argv[first]);
    if (!server) {
        std::fprintf(stderr, "as_lookup_probe: not an IPv4 server: %s\n", argv[first]);
        return 2;
    }
    std::vector<std::pair<std::string, corvane::IpAddress>> addresses;
    for (int i = first + 1; i < argc; ++i) {
        std::optional<corvane::IpAddress> address = ParseDotted(argv[i]);
        if (!address) {
            address = ParseHex(argv[i]);
        }
        if (!address) {
            std::fprintf(stderr, "as_lookup_probe: not an address: %s\n", argv[i]);
            return 2;
        }
        addresses.emplace_back(argv[i], *address);
    }

    corvane::AsLookupOptions options;
    options.deadline = std::chrono::seconds(8);
    options.servers = {server->V4()};
    corvane::AsLookup lookup(options);
    for (const auto& [text, address] : addresses) {
        lookup.Request(address);
    }
    const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    for (const auto& [text, address] : addresses) {
        std::optional<corvane::AsInfo> info = lookup.Find(address);
        while ((!info || info->name.empty()) && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            info = lookup.Find(address);
        }
        if (!info) {
            std::printf("%s -\n", text.c_str());
        } else if (info->name.empty()) {
            std::printf("%s %lu\n", text.c_str(), static_cast<unsigned long>(info->number));
        } else {
            std::printf("%s %lu %s\n", text.c_str(), static_cast<unsigned long>(info->number), Ascii(info->name).c_str());
        }
    }
    return 0;
}
