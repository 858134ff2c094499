// GetAdaptersAddresses on Linux: the interfaces and addresses getifaddrs gives, an adapter
// per interface, its operational state from the interface flags (up and running).

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/adapter_records.h"
#include "platform/posix/posix_impl.h"
#include "sys/errors.h"
#include "sys/kernel.h"

namespace sys::platform {

namespace {

constexpr DWORD kUnspec = wsa::kAfUnspec;
constexpr DWORD kIpv4 = wsa::kAfInet;
constexpr DWORD kIpv6 = wsa::kAfInet6;

std::u16string FriendlyName(const std::string& name) {
    std::u16string wide(name.size() + 1, u'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wide.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
    return wide;
}

IF_OPER_STATUS OperStatus(unsigned flags) {
    return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 ? IfOperStatusUp : IfOperStatusDown;
}

AdapterInfo& AdapterNamed(std::vector<AdapterInfo>& adapters, const ifaddrs& entry) {
    for (AdapterInfo& adapter : adapters) {
        if (adapter.name == entry.ifa_name) {
            return adapter;
        }
    }
    AdapterInfo& adapter = adapters.emplace_back();
    adapter.name = entry.ifa_name;
    adapter.friendlyName = FriendlyName(adapter.name);
    adapter.ifIndex = if_nametoindex(entry.ifa_name);
    adapter.ifType = (entry.ifa_flags & IFF_LOOPBACK) != 0 ? IF_TYPE_SOFTWARE_LOOPBACK : IF_TYPE_OTHER;
    adapter.operStatus = OperStatus(entry.ifa_flags);
    return adapter;
}

void AddAddress(AdapterInfo& adapter, const sockaddr& address, DWORD family) {
    if (address.sa_family == AF_INET6 && (family == kUnspec || family == kIpv6)) {
        sockaddr_in6 native;
        std::memcpy(&native, &address, sizeof native);
        SOCKADDR_IN6 out{};
        out.sin6_family = wsa::kAfInet6;
        std::memcpy(&out.sin6_addr, &native.sin6_addr, sizeof out.sin6_addr);
        out.sin6_scope_id = native.sin6_scope_id;
        adapter.ipv6.push_back(out);
    } else if (address.sa_family == AF_INET && (family == kUnspec || family == kIpv4)) {
        sockaddr_in native;
        std::memcpy(&native, &address, sizeof native);
        SOCKADDR_IN out{};
        out.sin_family = wsa::kAfInet;
        out.sin_addr.S_un.S_addr = native.sin_addr.s_addr;
        adapter.ipv4.push_back(out);
    }
}

}  // namespace

DWORD GetAdaptersAddresses(DWORD family, DWORD /*flags*/, void* reserved, IP_ADAPTER_ADDRESSES* addresses,
                           DWORD* sizePointer) {
    if (sizePointer == nullptr || reserved != nullptr
        || (family != kUnspec && family != kIpv4 && family != kIpv6)) {
        return ERROR_INVALID_PARAMETER;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_NO_DATA;
    }
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
    std::vector<AdapterInfo> adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) {
            continue;
        }
        AdapterInfo& adapter = AdapterNamed(adapters, *entry);
        if (entry->ifa_addr != nullptr) {
            AddAddress(adapter, *entry->ifa_addr, family);
        }
    }
    return WriteAdapterRecords(adapters, addresses, sizePointer);
}

}  // namespace sys::platform
