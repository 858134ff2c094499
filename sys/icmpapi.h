#pragma once

// The ICMP echo library, bound at run time by name ("Iphlpapi.dll", else "ICMP.DLL"): its
// three functions and the records they use, with only the fields the program reads.

#include "sys/types.h"

namespace sys {

using IPAddr = std::uint32_t;  // IPv4 address, network byte order

inline constexpr BYTE IP_FLAG_DF = 0x2;

struct IP_OPTION_INFORMATION {
    BYTE Ttl;
    BYTE Tos;
    BYTE Flags;
    BYTE OptionsSize;
    BYTE* OptionsData;
};

struct ICMP_ECHO_REPLY {
    IPAddr Address;        // the node that answered
    DWORD Status;          // IP status: IP_SUCCESS, IP_TTL_EXPIRED_TRANSIT, ...
    DWORD RoundTripTime;   // milliseconds
    WORD DataSize;
    WORD Reserved;
    void* Data;            // the echoed data, inside the reply buffer
    IP_OPTION_INFORMATION Options;
};

using PFN_IcmpCreateFile = HANDLE();
using PFN_IcmpSendEcho = DWORD(HANDLE icmpHandle, IPAddr destination, void* requestData, WORD requestSize,
                               IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize,
                               DWORD timeout);
using PFN_IcmpCloseHandle = BOOL(HANDLE icmpHandle);

inline constexpr char16_t kIphlpapiModule[] = u"Iphlpapi.dll";
inline constexpr char16_t kIcmpModule[] = u"ICMP.DLL";

}  // namespace sys
