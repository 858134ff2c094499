// GetAdaptersAddresses on Windows: the system's own, from the IP helper library that the
// ICMP functions are bound from, copied field by field into the program's records (the
// system's carry many more fields, in another layout).

#include <cstring>
#include <vector>

#include "platform/adapter_records.h"
#include "platform/win32/win32_impl.h"
#include "platform/win32/windows_headers.h"

namespace sys::platform {

namespace {

using GetAdaptersAddressesFn = ::ULONG WINAPI(::ULONG family, ::ULONG flags, void* reserved,
                                              ::IP_ADAPTER_ADDRESSES* addresses, ::ULONG* sizePointer);

// The system's list in storage of its own; the size it asks for may grow between calls
// as adapters come and go, so it is asked a few times.
DWORD SystemList(GetAdaptersAddressesFn* getAdapters, DWORD family, DWORD flags, std::vector<std::max_align_t>& storage) {
    ::ULONG size = 16 * 1024;
    DWORD result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        storage.assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
        size = static_cast<::ULONG>(storage.size() * sizeof(std::max_align_t));
        result = getAdapters(family, flags, nullptr, reinterpret_cast<::IP_ADAPTER_ADDRESSES*>(storage.data()), &size);
    }
    return result;
}

AdapterInfo Copied(const ::IP_ADAPTER_ADDRESSES& system) {
    AdapterInfo adapter;
    if (system.AdapterName != nullptr) {
        adapter.name = system.AdapterName;
    }
    if (system.FriendlyName != nullptr) {
        adapter.friendlyName = reinterpret_cast<const char16_t*>(system.FriendlyName);
    }
    // IfIndex is the adapter's IPv4 interface; an adapter without IPv4 has only its IPv6 one.
    adapter.ifIndex = system.IfIndex != 0 ? system.IfIndex : system.Ipv6IfIndex;
    adapter.ifType = system.IfType;
    adapter.operStatus = static_cast<IF_OPER_STATUS>(system.OperStatus);
    for (const ::IP_ADAPTER_UNICAST_ADDRESS* unicast = system.FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
        const ::SOCKADDR* address = unicast->Address.lpSockaddr;
        const auto length = static_cast<std::size_t>(unicast->Address.iSockaddrLength);
        if (address == nullptr) {
            continue;
        }
        if (address->sa_family == wsa::kAfInet6 && length >= sizeof(SOCKADDR_IN6)) {
            SOCKADDR_IN6 copy;
            std::memcpy(&copy, address, sizeof copy);
            adapter.ipv6.push_back(copy);
        } else if (address->sa_family == wsa::kAfInet && length >= sizeof(SOCKADDR_IN)) {
            SOCKADDR_IN copy;
            std::memcpy(&copy, address, sizeof copy);
            adapter.ipv4.push_back(copy);
        }
    }
    return adapter;
}

}  // namespace

DWORD GetAdaptersAddresses(DWORD family, DWORD flags, void* reserved, IP_ADAPTER_ADDRESSES* addresses,
                           DWORD* sizePointer) {
    if (sizePointer == nullptr || reserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    auto* getAdapters = reinterpret_cast<GetAdaptersAddressesFn*>(IpHelperEntry("GetAdaptersAddresses"));
    if (getAdapters == nullptr) {
        return ERROR_NOT_SUPPORTED;
    }
    std::vector<std::max_align_t> storage;
    const DWORD result = SystemList(getAdapters, family, flags, storage);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::vector<AdapterInfo> adapters;
    for (const auto* system = reinterpret_cast<const ::IP_ADAPTER_ADDRESSES*>(storage.data()); system != nullptr;
         system = system->Next) {
        adapters.push_back(Copied(*system));
    }
    return WriteAdapterRecords(adapters, addresses, sizePointer);
}

}  // namespace sys::platform
