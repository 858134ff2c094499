#include "core/reverse_name.h"

#include "sys/kernel.h"
#include "sys/winsock_constants.h"

namespace corvane {

namespace {

constexpr int kNameBufferUnits = 1024;

// The host entry belongs to this thread until its next look-up, so a reverse look-up on
// another thread at the same moment never changes it.
std::optional<std::u16string> NameOf(const sys::HOSTENT* entry) {
    if (entry == nullptr || entry->h_name == nullptr) {
        return std::nullopt;
    }
    sys::WCHAR name[kNameBufferUnits];
    if (sys::MultiByteToWideChar(sys::CP_ACP, sys::MB_COMPOSITE, entry->h_name, -1, name, kNameBufferUnits) <= 0) {
        return std::nullopt;
    }
    return std::u16string(name);
}

}  // namespace

std::optional<std::u16string> ReverseName(sys::DWORD networkOrderAddress) {
    return NameOf(sys::gethostbyaddr(reinterpret_cast<const char*>(&networkOrderAddress), 4, sys::AF_INET));
}

std::optional<std::u16string> ReverseName6(const std::uint8_t address[16]) {
    return NameOf(sys::gethostbyaddr(reinterpret_cast<const char*>(address), 16, sys::AF_INET6));
}

const sys::HOSTENT* ReverseEntry(const IpAddress& address) {
    if (address.IsV6()) {
        return sys::gethostbyaddr(reinterpret_cast<const char*>(address.bytes.data()), 16, sys::AF_INET6);
    }
    return sys::gethostbyaddr(reinterpret_cast<const char*>(address.bytes.data()), 4, sys::AF_INET);
}

std::optional<std::u16string> ReverseEntryName(const sys::HOSTENT* entry) {
    return NameOf(entry);
}

}  // namespace corvane
