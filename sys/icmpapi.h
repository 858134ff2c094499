#pragma once

// The ICMP echo library, bound at run time by name ("Iphlpapi.dll", else "ICMP.DLL"): its
// IPv4 functions, its IPv6 functions (Iphlpapi.dll only) and the records they use, with
// only the fields the program reads.

#include "sys/types.h"
#include "sys/winsock.h"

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

// IPv6 echo. The handle comes from Icmp6CreateFile and is closed with IcmpCloseHandle.

// An IPv6 socket address without its family, packed as Windows packs it; sin6_addr holds
// the address's eight groups in network byte order.
#pragma pack(push, 1)
struct IPV6_ADDRESS_EX {
    WORD sin6_port;
    DWORD sin6_flowinfo;
    WORD sin6_addr[8];
    DWORD sin6_scope_id;
};
#pragma pack(pop)

// One answer in a reply buffer; the echoed data, if any, follows the record.
struct ICMPV6_ECHO_REPLY {
    IPV6_ADDRESS_EX Address;  // the node that answered
    DWORD Status;             // IP status: IP_SUCCESS, IP_HOP_LIMIT_EXCEEDED, ...
    unsigned RoundTripTime;   // milliseconds
};

// Called when an echo sent with it ends (the system's I/O status block, as an opaque pointer).
using PIO_APC_ROUTINE = void(void* apcContext, void* ioStatusBlock, DWORD reserved);

using PFN_Icmp6CreateFile = HANDLE();
// With neither event nor routine the call is synchronous: it returns the number of
// answers in replyBuffer (1: an echo reply, or an error answer such as a router's hop
// limit exceeded, with the status in the record), or 0 with the cause as the thread's last
// error (IP_REQ_TIMED_OUT; ERROR_CANCELLED when the calling thread's cancel event is set
// meanwhile). With an event or a routine it returns 0 at once with ERROR_IO_PENDING and
// signals the end, after which Icmp6ParseReplies reads the buffer; a caller that keeps many
// echoes in flight tells their answers apart that way. replyBuffer has room for a record,
// the request's data and 8 bytes more (and, with an event or a routine, the system's I/O
// status block).
using PFN_Icmp6SendEcho2 = DWORD(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE* apcRoutine, void* apcContext,
                                 SOCKADDR_IN6* sourceAddress, SOCKADDR_IN6* destinationAddress, void* requestData,
                                 WORD requestSize, IP_OPTION_INFORMATION* requestOptions, void* replyBuffer,
                                 DWORD replySize, DWORD timeout);
// 1 when the buffer holds an echo reply; 0 otherwise, with the record's status (a router's
// answer, a timeout) or ERROR_INVALID_PARAMETER as the thread's last error.
using PFN_Icmp6ParseReplies = DWORD(void* replyBuffer, DWORD replySize);

// The program's own entry of the library, beside the Windows-named ones (no Windows
// library exports it): the round trip of the calling thread's last echo, IPv4 or IPv6,
// that returned an answer, in microseconds; 0 when the thread's last echo call returned
// none. The reply records keep whole milliseconds, as Windows fills them; this is the same
// round trip at a finer grain. On Linux it is the kernel's receive timestamp of the answer
// against the time taken right before the send; on Windows the high-resolution counter
// around the system's echo call (docs/design.md says what each includes).
using PFN_IcmpLastRoundTripMicroseconds = std::uint64_t();

// The program's own entry of the library, beside the Windows-named ones: the next-hop MTU
// that came with the calling thread's last echo, IPv4 or IPv6, when that echo was sent
// with IP_FLAG_DF and was too big to go on (status IP_PACKET_TOO_BIG in the reply record,
// from a router's "fragmentation needed" or "packet too big", or the call failing with
// IP_PACKET_TOO_BIG as the last error where the host's own interface cannot send it); 0
// when the last echo did not end that way or nobody said a figure. On Linux it is the
// router's figure (or the interface's, for the host's own refusal) as the kernel reports
// it; Windows' records carry none, so there it is always 0 and a caller searches on sizes.
using PFN_IcmpLastNextHopMtu = DWORD();

inline constexpr char16_t kIphlpapiModule[] = u"Iphlpapi.dll";
inline constexpr char16_t kIcmpModule[] = u"ICMP.DLL";

}  // namespace sys
