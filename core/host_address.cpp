#include "core/host_address.h"

#include <cstring>
#include <vector>

#include "core/code_page.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/winsock_constants.h"

namespace corvane {

namespace {

// The buffer is sized by the conversion itself: with UTF-8 as the 8-bit code page a wide
// unit can take three bytes, more than a buffer of twice the length plus two would hold.
std::vector<char> NarrowHostName(const sys::WCHAR* host) {
    if (host == nullptr) {
        return {};
    }
    const unsigned codePage = ConversionCodePage();
    const int needed = sys::WideCharToMultiByte(codePage, 0, host, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::vector<char> name(static_cast<std::size_t>(needed));
    if (sys::WideCharToMultiByte(codePage, 0, host, -1, name.data(), needed, nullptr, nullptr) == 0) {
        return {};
    }
    return name;
}

}  // namespace

std::optional<HostAddress> ResolveHostAddress(const sys::WCHAR* host) {
    const std::vector<char> name = NarrowHostName(host);
    const char* nameText = name.empty() ? nullptr : name.data();

    HostAddress result;
    result.address = sys::inet_addr(nameText);
    if (result.address != sys::INADDR_NONE) {
        result.dotted = true;
        return result;
    }
    const sys::HOSTENT* entry = sys::gethostbyname(nameText);
    if (entry == nullptr) {
        return std::nullopt;
    }
    if (entry->h_length != 4 || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
        sys::SetLastError(sys::WSANO_DATA);
        return std::nullopt;
    }
    std::memcpy(&result.address, entry->h_addr_list[0], 4);
    return result;
}

std::optional<sys::SOCKADDR_IN6> ResolveHostAddress6(const sys::WCHAR* host) {
    const std::vector<char> name = NarrowHostName(host);
    if (name.empty()) {
        sys::SetLastError(sys::WSAHOST_NOT_FOUND);
        return std::nullopt;
    }
    sys::ADDRINFOA hints{};
    hints.ai_family = sys::AF_INET6;
    sys::ADDRINFOA* list = nullptr;
    if (sys::getaddrinfo(name.data(), nullptr, &hints, &list) != 0) {
        return std::nullopt;
    }
    std::optional<sys::SOCKADDR_IN6> found;
    for (const sys::ADDRINFOA* entry = list; entry != nullptr && !found; entry = entry->ai_next) {
        if (entry->ai_family == sys::AF_INET6 && entry->ai_addr != nullptr
            && entry->ai_addrlen >= sizeof(sys::SOCKADDR_IN6)) {
            sys::SOCKADDR_IN6 address;
            std::memcpy(&address, entry->ai_addr, sizeof address);
            address.sin6_port = 0;
            found = address;
        }
    }
    sys::freeaddrinfo(list);
    if (!found) {
        sys::SetLastError(sys::WSANO_DATA);
    }
    return found;
}

}  // namespace corvane
