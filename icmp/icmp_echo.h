#pragma once

// One ICMP echo exchange with a host given by name or dotted IPv4 address, through the
// ICMP echo library bound at run time.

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

private:
    bool Bind(const char16_t* moduleName);
};

// The outcome of one successful exchange.
struct EchoResult {
    sys::DWORD Address = 0;        // the node that answered, network byte order
    sys::DWORD RoundTripTime = 0;  // milliseconds
    sys::DWORD Status = 0;         // IP status of the reply
    sys::WORD DataSize = 0;        // bytes of echoed data
    sys::BYTE Ttl = 0;             // the reply's time to live
};

// Sends one echo request (payloadSize bytes of 0x45) and waits up to timeout ms for the
// reply. TRUE with result written on success; FALSE with the cause as the thread's last
// error, result untouched. A counted reply is a success whatever its status (a router's
// time-exceeded answer included), as long as its echoed data, if any, is all 0x45.
sys::BOOL SendIcmpEcho(const sys::WCHAR* host, const CIcmpApi& binding, EchoResult& result, sys::BYTE ttl,
                       sys::DWORD timeout, sys::WORD payloadSize, sys::BYTE tos, sys::BOOL dontFragment);

}  // namespace corvane
