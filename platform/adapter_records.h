#pragma once

// GetAdaptersAddresses' answer in the program's records, the same on every platform: each
// platform gathers its adapters in its own way and lays them out here, in the caller's
// buffer, with everything the list points to inside that buffer.

#include <string>
#include <vector>

#include "sys/iphlpapi.h"

namespace sys::platform {

struct AdapterInfo {
    std::string name;
    std::u16string friendlyName;
    DWORD ifIndex = 0;
    DWORD ifType = IF_TYPE_OTHER;
    IF_OPER_STATUS operStatus = IfOperStatusUnknown;
    std::vector<SOCKADDR_IN6> ipv6;
    std::vector<SOCKADDR_IN> ipv4;
};

// ERROR_SUCCESS with the list written; ERROR_BUFFER_OVERFLOW with the size needed in
// *sizePointer when `addresses` is null or smaller; ERROR_NO_DATA for no adapters.
DWORD WriteAdapterRecords(const std::vector<AdapterInfo>& adapters, IP_ADAPTER_ADDRESSES* addresses,
                          DWORD* sizePointer);

}  // namespace sys::platform
