#include "local/own_ipv6.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/reverse_name.h"
#include "core/ip_address.h"
#include "core/text_format.h"
#include "sys/errors.h"
#include "sys/icmpapi.h"
#include "sys/iphlpapi.h"
#include "sys/kernel.h"
#include "sys/modules.h"

namespace corvane {

namespace {

constexpr sys::DWORD kFlags = sys::GAA_FLAG_SKIP_ANYCAST | sys::GAA_FLAG_SKIP_MULTICAST | sys::GAA_FLAG_SKIP_DNS_SERVER;
// The list may grow between the call that sizes it and the one that fills it.
constexpr int kAttempts = 4;

bool IsLinkLocal(const std::uint8_t address[16]) { return address[0] == 0xFE && (address[1] & 0xC0) == 0x80; }

bool IsLoopbackOrUnspecified(const std::uint8_t address[16]) {
    return std::all_of(address, address + 15, [](std::uint8_t byte) { return byte == 0; }) && address[15] <= 1;
}

// The adapter list in storage of its own, or nothing with the cause as the last error.
std::optional<std::vector<std::max_align_t>> AdapterList(sys::PFN_GetAdaptersAddresses* getAdapters) {
    sys::DWORD size = 0;
    sys::DWORD result = getAdapters(sys::wsa::kAfInet6, kFlags, nullptr, nullptr, &size);
    std::vector<std::max_align_t> storage;
    for (int attempt = 0; attempt < kAttempts && result == sys::ERROR_BUFFER_OVERFLOW; ++attempt) {
        storage.assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
        size = static_cast<sys::DWORD>(storage.size() * sizeof(std::max_align_t));
        result = getAdapters(sys::wsa::kAfInet6, kFlags, nullptr,
                             reinterpret_cast<sys::IP_ADAPTER_ADDRESSES*>(storage.data()), &size);
    }
    if (result == sys::ERROR_NO_DATA) {
        return std::vector<std::max_align_t>{};
    }
    if (result != sys::ERROR_SUCCESS) {
        sys::SetLastError(result);
        return std::nullopt;
    }
    return storage;
}

}  // namespace

std::optional<std::vector<OwnIpv6Address>> OwnIpv6Addresses() {
    const sys::HMODULE module = sys::LoadLibraryW(sys::kIphlpapiModule);
    if (module == nullptr) {
        return std::nullopt;
    }
    auto* getAdapters =
        reinterpret_cast<sys::PFN_GetAdaptersAddresses*>(sys::GetProcAddress(module, "GetAdaptersAddresses"));
    std::optional<std::vector<std::max_align_t>> storage;
    if (getAdapters == nullptr) {
        sys::SetLastError(sys::ERROR_PROC_NOT_FOUND);
    } else {
        storage = AdapterList(getAdapters);
    }
    std::optional<std::vector<OwnIpv6Address>> result;
    if (storage) {
        std::vector<OwnIpv6Address> global;
        std::vector<OwnIpv6Address> linkLocal;
        const auto* adapter = storage->empty() ? nullptr : reinterpret_cast<const sys::IP_ADAPTER_ADDRESSES*>(storage->data());
        for (; adapter != nullptr; adapter = adapter->Next) {
            if (adapter->OperStatus != sys::IfOperStatusUp || adapter->IfType == sys::IF_TYPE_SOFTWARE_LOOPBACK) {
                continue;
            }
            for (const auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
                const sys::SOCKADDR* socketAddress = unicast->Address.lpSockaddr;
                if (socketAddress == nullptr || socketAddress->sa_family != sys::wsa::kAfInet6
                    || unicast->Address.iSockaddrLength < static_cast<int>(sizeof(sys::SOCKADDR_IN6))) {
                    continue;
                }
                sys::SOCKADDR_IN6 ipv6;
                std::memcpy(&ipv6, socketAddress, sizeof ipv6);
                OwnIpv6Address entry;
                std::memcpy(entry.address, ipv6.sin6_addr.u.Byte, sizeof entry.address);
                if (IsLoopbackOrUnspecified(entry.address)) {
                    continue;
                }
                entry.linkLocal = IsLinkLocal(entry.address);
                entry.scopeId = ipv6.sin6_scope_id;
                if (adapter->FriendlyName != nullptr) {
                    entry.interfaceName = adapter->FriendlyName;
                }
                (entry.linkLocal ? linkLocal : global).push_back(std::move(entry));
            }
        }
        global.insert(global.end(), linkLocal.begin(), linkLocal.end());
        result = std::move(global);
    }
    const sys::DWORD lastError = sys::GetLastError();
    sys::FreeLibrary(module);
    sys::SetLastError(lastError);
    return result;
}

std::u16string OwnIpv6Zone(const OwnIpv6Address& address) {
    if (!address.linkLocal) {
        return {};
    }
#ifdef _WIN32
    return address.scopeId != 0 ? Decimal(address.scopeId) : std::u16string();
#else
    return address.interfaceName;
#endif
}

std::u16string OwnIpv6AddressText(const OwnIpv6Address& address) {
    std::u16string text = AddressWideText(IpAddress::FromV6(address.address));
    const std::u16string zone = OwnIpv6Zone(address);
    if (!zone.empty()) {
        text += u"%" + zone;
    }
    return text;
}

OwnAddressRecord MakeOwnAddressRecord6(int index, const OwnIpv6Address& address) {
    OwnAddressRecord record;
    record.number = index + 1;
    record.address = IpAddress::FromV6(address.address);
    record.name = ReverseName6(address.address);
    record.zone = OwnIpv6Zone(address);
    if (address.linkLocal) {
        record.interfaceName = address.interfaceName;
    }
    return record;
}

std::u16string OwnIpv6AddressLine(int index, const OwnIpv6Address& address) {
    return OwnAddressLine(MakeOwnAddressRecord6(index, address));
}

std::optional<int> ReportOwnIpv6(DialogShared& dialog, OwnAddressListener* listener) {
    const auto addresses = OwnIpv6Addresses();
    if (!addresses) {
        return std::nullopt;
    }
    {
        std::lock_guard lock(dialog.mutex);
        dialog.output.Clear();
    }
    int lines = 0;
    for (const OwnIpv6Address& address : *addresses) {
        // The reverse look-up runs outside the lock, as the IPv4 list's does.
        AppendOwnAddress(dialog, MakeOwnAddressRecord6(lines, address), listener);
        ++lines;
    }
    return lines;
}

}  // namespace corvane
