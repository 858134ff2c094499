#pragma once

// The IP helper library's adapter list (Iphlpapi.dll, bound at run time by name):
// GetAdaptersAddresses and the records it fills, with only the fields the program reads.

#include "sys/types.h"
#include "sys/winsock.h"

namespace sys {

inline constexpr DWORD GAA_FLAG_SKIP_ANYCAST = 0x0002;
inline constexpr DWORD GAA_FLAG_SKIP_MULTICAST = 0x0004;
inline constexpr DWORD GAA_FLAG_SKIP_DNS_SERVER = 0x0008;

inline constexpr DWORD IF_TYPE_OTHER = 1;
inline constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;

enum IF_OPER_STATUS {
    IfOperStatusUp = 1,
    IfOperStatusDown = 2,
    IfOperStatusTesting = 3,
    IfOperStatusUnknown = 4,
    IfOperStatusDormant = 5,
    IfOperStatusNotPresent = 6,
    IfOperStatusLowerLayerDown = 7,
};

struct SOCKET_ADDRESS {
    SOCKADDR* lpSockaddr;  // a SOCKADDR_IN or SOCKADDR_IN6, by its family
    int iSockaddrLength;
};

struct IP_ADAPTER_UNICAST_ADDRESS {
    IP_ADAPTER_UNICAST_ADDRESS* Next;
    SOCKET_ADDRESS Address;
};

struct IP_ADAPTER_ADDRESSES {
    IP_ADAPTER_ADDRESSES* Next;
    DWORD IfIndex;
    char* AdapterName;  // the system's name for the adapter
    IP_ADAPTER_UNICAST_ADDRESS* FirstUnicastAddress;
    WCHAR* FriendlyName;  // the name a user knows it by
    DWORD IfType;
    IF_OPER_STATUS OperStatus;
};

// Fills `addresses` (*sizePointer bytes) with a list of the machine's adapters, each with
// its unicast addresses of `family` (AF_INET, AF_INET6 or AF_UNSPEC); everything the list
// points to lies in the same buffer. ERROR_SUCCESS; ERROR_BUFFER_OVERFLOW with the size
// needed in *sizePointer; ERROR_NO_DATA when there is no adapter; ERROR_INVALID_PARAMETER.
// Returns the code rather than setting the last error.
using PFN_GetAdaptersAddresses = DWORD(DWORD family, DWORD flags, void* reserved, IP_ADAPTER_ADDRESSES* addresses,
                                       DWORD* sizePointer);

}  // namespace sys
