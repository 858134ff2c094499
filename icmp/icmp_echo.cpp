#include "icmp/icmp_echo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/host_address.h"
#include "sys/errors.h"
#include "sys/kernel.h"

namespace corvane {

namespace {

constexpr sys::BYTE kPayloadByte = 0x45;  // 'E'
// An error answer quotes 8 bytes of the request, so the reply buffer holds at least that.
constexpr sys::WORD kMinimumReplyData = 8;

bool EchoedDataIsOurs(const sys::ICMP_ECHO_REPLY& reply, const std::uint8_t* buffer, std::size_t bufferSize) {
    if (reply.DataSize == 0) {
        return true;
    }
    const auto* data = static_cast<const std::uint8_t*>(reply.Data);
    // The library places the data inside the reply buffer; anything else is not trusted.
    if (data == nullptr || data < buffer || data + reply.DataSize > buffer + bufferSize) {
        return false;
    }
    return std::all_of(data, data + reply.DataSize, [](std::uint8_t byte) { return byte == kPayloadByte; });
}

}  // namespace

CIcmpApi::CIcmpApi() {
    if (!Bind(sys::kIphlpapiModule)) {
        Bind(sys::kIcmpModule);
    }
}

CIcmpApi::~CIcmpApi() {
    if (m_hModule) {
        sys::FreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
}

bool CIcmpApi::Bind(const char16_t* moduleName) {
    m_hModule = sys::LoadLibraryW(moduleName);
    if (m_hModule == nullptr) {
        return false;
    }
    // All three are looked up, even after one is missing.
    m_pfnIcmpCreateFile = reinterpret_cast<sys::PFN_IcmpCreateFile*>(sys::GetProcAddress(m_hModule, "IcmpCreateFile"));
    m_pfnIcmpSendEcho = reinterpret_cast<sys::PFN_IcmpSendEcho*>(sys::GetProcAddress(m_hModule, "IcmpSendEcho"));
    m_pfnIcmpCloseHandle =
        reinterpret_cast<sys::PFN_IcmpCloseHandle*>(sys::GetProcAddress(m_hModule, "IcmpCloseHandle"));
    if (m_pfnIcmpCreateFile && m_pfnIcmpSendEcho && m_pfnIcmpCloseHandle) {
        return true;
    }
    sys::FreeLibrary(m_hModule);
    m_hModule = nullptr;
    m_pfnIcmpCreateFile = nullptr;
    m_pfnIcmpSendEcho = nullptr;
    m_pfnIcmpCloseHandle = nullptr;
    return false;
}

sys::BOOL SendIcmpEcho(const sys::WCHAR* host, const CIcmpApi& binding, EchoResult& result, sys::BYTE ttl,
                       sys::DWORD timeout, sys::WORD payloadSize, sys::BYTE tos, sys::BOOL dontFragment) {
    if (binding.m_hModule == nullptr) {
        sys::SetLastError(sys::ERROR_CALL_NOT_IMPLEMENTED);
        return sys::FALSE;
    }
    const std::optional<HostAddress> destination = ResolveHostAddress(host);
    if (!destination) {
        return sys::FALSE;
    }

    const sys::HANDLE icmp = binding.m_pfnIcmpCreateFile();
    if (icmp == sys::INVALID_HANDLE_VALUE) {
        return sys::FALSE;
    }

    sys::IP_OPTION_INFORMATION options{};
    options.Ttl = ttl;
    options.Tos = tos;
    options.Flags = dontFragment ? sys::IP_FLAG_DF : 0;
    std::vector<sys::BYTE> request(payloadSize, kPayloadByte);
    const std::size_t replySize = std::max(payloadSize, kMinimumReplyData) + sizeof(sys::ICMP_ECHO_REPLY);
    // max_align_t storage, so the reply record at its start is properly aligned.
    std::vector<std::max_align_t> replyStorage((replySize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    auto* replyBuffer = reinterpret_cast<std::uint8_t*>(replyStorage.data());

    const sys::DWORD replies = binding.m_pfnIcmpSendEcho(icmp, destination->address, request.data(), payloadSize, &options,
                                                         replyBuffer, static_cast<sys::DWORD>(replySize), timeout);
    bool success = replies == 1;
    sys::ICMP_ECHO_REPLY reply{};
    if (success) {
        std::memcpy(&reply, replyBuffer, sizeof reply);
        if (!EchoedDataIsOurs(reply, replyBuffer, replySize)) {
            success = false;
            sys::SetLastError(sys::ERROR_UNEXP_NET_ERR);
        }
    }
    const sys::DWORD lastError = sys::GetLastError();
    binding.m_pfnIcmpCloseHandle(icmp);
    sys::SetLastError(lastError);
    if (!success) {
        return sys::FALSE;
    }
    result.Address = reply.Address;
    result.RoundTripTime = reply.RoundTripTime;
    result.Status = reply.Status;
    result.DataSize = reply.DataSize;
    result.Ttl = reply.Options.Ttl;
    return sys::TRUE;
}

}  // namespace corvane
