// own_ipv6_lines
//
// Prints this machine's IPv6 addresses as Own IP lists them (local/own_ipv6.h), one line
// each, with their reverse names, so that a lab test can look at them inside a lab host
// with that host's resolver files (`ip netns exec` puts those in place for a program, not
// for a thread). Exits 1 with the error code when the address list is not to be had.

#include <cstdio>
#include <string>

#include "core/text_conversion.h"
#include "local/own_ipv6.h"
#include "sys/kernel.h"
#include "sys/winsock.h"

int main() {
    sys::WSADATA data{};
    if (sys::WSAStartup(0x0101, &data) != 0) {
        std::fprintf(stderr, "own_ipv6_lines: the socket layer does not start\n");
        return 1;
    }
    const auto addresses = corvane::OwnIpv6Addresses();
    if (!addresses) {
        std::fprintf(stderr, "own_ipv6_lines: error %u\n", static_cast<unsigned>(sys::GetLastError()));
        return 1;
    }
    for (std::size_t index = 0; index < addresses->size(); ++index) {
        const std::u16string line = corvane::OwnIpv6AddressLine(static_cast<int>(index), (*addresses)[index]);
        std::fputs(corvane::WideToUtf8(line).value_or("<not convertible>\r\n").c_str(), stdout);
    }
    sys::WSACleanup();
    return 0;
}
