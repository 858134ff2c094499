#pragma once

// One ICMP echo exchange, through the ICMP echo library bound at run time: over IPv4 with
// a host given by name or dotted address, over IPv6 with an address.

#include "sys/icmpapi.h"
#include "sys/modules.h"

namespace corvane {

// The run-time binding of the ICMP echo library: "Iphlpapi.dll" when it exports all three
// functions, else "ICMP.DLL" when that one does, else none. When m_hModule is set, all
// three entry points come from it.
class CIcmpApi {
public:
    CIcmpApi();
    ~CIcmpApi();
    CIcmpApi(const CIcmpApi&) = delete;
    CIcmpApi& operator=(const CIcmpApi&) = delete;

    sys::HMODULE m_hModule = nullptr;
    sys::PFN_IcmpCreateFile* m_pfnIcmpCreateFile = nullptr;
    sys::PFN_IcmpSendEcho* m_pfnIcmpSendEcho = nullptr;
    sys::PFN_IcmpCloseHandle* m_pfnIcmpCloseHandle = nullptr;
    // The program's microsecond figure, where the bound library has it (ICMP.DLL has not).
    sys::PFN_IcmpLastRoundTripMicroseconds* m_pfnIcmpLastRoundTripMicroseconds = nullptr;
    // The program's next-hop MTU of a too-big echo, where the bound library has it.
    sys::PFN_IcmpLastNextHopMtu* m_pfnIcmpLastNextHopMtu = nullptr;

private:
    bool Bind(const char16_t* moduleName);
};

// The outcome of one successful exchange.
struct EchoResult {
    sys::DWORD Address = 0;        // the node that answered, network byte order
    sys::DWORD RoundTripTime = 0;  // milliseconds, as the reply record has it
    sys::DWORD Status = 0;         // IP status of the reply
    sys::WORD DataSize = 0;        // bytes of echoed data
    sys::BYTE Ttl = 0;             // the reply's time to live
    // The same round trip in microseconds: the library's own figure, or RoundTripTime's
    // worth where the library has none.
    std::uint64_t RoundTripMicroseconds = 0;
};

// Sends one echo request (payloadSize bytes of 0x45) and waits up to timeout ms for the
// reply. TRUE with result written on success; FALSE with the cause as the thread's last
// error, result untouched. A counted reply is a success whatever its status (a router's
// time-exceeded answer included), as long as its echoed data, if any, is all 0x45.
sys::BOOL SendIcmpEcho(const sys::WCHAR* host, const CIcmpApi& binding, EchoResult& result, sys::BYTE ttl,
                       sys::DWORD timeout, sys::WORD payloadSize, sys::BYTE tos, sys::BOOL dontFragment);

// The run-time binding of the IPv6 echo functions: "Iphlpapi.dll" when it exports all four
// (ICMP.DLL has none of them), else none. When m_hModule is set, all four are there.
class CIcmp6Api {
public:
    CIcmp6Api();
    ~CIcmp6Api();
    CIcmp6Api(const CIcmp6Api&) = delete;
    CIcmp6Api& operator=(const CIcmp6Api&) = delete;

    sys::HMODULE m_hModule = nullptr;
    sys::PFN_Icmp6CreateFile* m_pfnIcmp6CreateFile = nullptr;
    sys::PFN_Icmp6SendEcho2* m_pfnIcmp6SendEcho2 = nullptr;
    sys::PFN_Icmp6ParseReplies* m_pfnIcmp6ParseReplies = nullptr;
    sys::PFN_IcmpCloseHandle* m_pfnIcmpCloseHandle = nullptr;
    sys::PFN_IcmpLastRoundTripMicroseconds* m_pfnIcmpLastRoundTripMicroseconds = nullptr;  // optional
    sys::PFN_IcmpLastNextHopMtu* m_pfnIcmpLastNextHopMtu = nullptr;  // optional
};

// The outcome of one successful IPv6 exchange.
struct Echo6Result {
    sys::IN6_ADDR Address{};       // the node that answered
    sys::DWORD ScopeId = 0;        // its interface, for a link-local address
    sys::DWORD RoundTripTime = 0;  // milliseconds
    sys::DWORD Status = 0;         // IP status of the answer
    std::uint64_t RoundTripMicroseconds = 0;  // as EchoResult's
};

// Sends one IPv6 echo request (payloadSize bytes of 0x45, hop limit hopLimit) to
// `destination` and waits up to timeout ms for an answer. TRUE with result written when a
// node answered, whatever the status (a router's hop-limit-exceeded answer included); FALSE
// with the cause as the thread's last error, result untouched (IP_REQ_TIMED_OUT when
// nothing answered, ERROR_CANCELLED when the thread's cancel event ended the wait).
// With dontFragment the request goes with IP_FLAG_DF: neither the host nor a router
// fragments it, and one too big for the path ends with IP_PACKET_TOO_BIG (a router's answer
// in result, or the host's refusal as the last error).
sys::BOOL SendIcmp6Echo(const sys::SOCKADDR_IN6& destination, const CIcmp6Api& binding, Echo6Result& result,
                        sys::BYTE hopLimit, sys::DWORD timeout, sys::WORD payloadSize, bool dontFragment = false);

// The next-hop MTU the library gave with the calling thread's last echo (the program's own
// entry, sys/icmpapi.h); 0 when the binding lacks the entry or the library said none.
sys::DWORD LastNextHopMtu(sys::PFN_IcmpLastNextHopMtu* entry);

// Whether this process may send IPv6 echoes at all: opens an echo handle and closes it.
// FALSE with the cause as the thread's last error (ERROR_CALL_NOT_IMPLEMENTED without the
// functions, the system's code when it refuses the handle).
sys::BOOL CanSendIcmp6Echo(const CIcmp6Api& binding);

}  // namespace corvane
