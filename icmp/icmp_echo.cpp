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

template <typename Fn>
Fn* Entry(sys::HMODULE module, const char* name) {
    return reinterpret_cast<Fn*>(sys::GetProcAddress(module, name));
}

// A reply buffer of `size` bytes in max_align_t storage, so the record at its start is
// properly aligned.
struct ReplyStorage {
    explicit ReplyStorage(std::size_t bytes)
        : size(bytes)
        , storage((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)) {}

    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(storage.data()); }

    std::size_t size;
    std::vector<std::max_align_t> storage;
};

// The answered echo's round trip in microseconds: the library's figure, read right after
// the echo call on the same thread, or the record's milliseconds' worth without one.
std::uint64_t Microseconds(sys::PFN_IcmpLastRoundTripMicroseconds* last, sys::DWORD roundTripMs) {
    const std::uint64_t figure = last != nullptr ? last() : 0;
    return figure != 0 ? figure : std::uint64_t{roundTripMs} * 1000;
}

// Closes the ICMP handle with the call's own outcome kept as the last error.
void CloseKeepingError(sys::PFN_IcmpCloseHandle* close, sys::HANDLE icmp) {
    const sys::DWORD lastError = sys::GetLastError();
    close(icmp);
    sys::SetLastError(lastError);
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
        m_pfnIcmpLastRoundTripMicroseconds =
            Entry<sys::PFN_IcmpLastRoundTripMicroseconds>(m_hModule, "IcmpLastRoundTripMicroseconds");
        m_pfnIcmpLastNextHopMtu = Entry<sys::PFN_IcmpLastNextHopMtu>(m_hModule, "IcmpLastNextHopMtu");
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
    ReplyStorage storage(std::max(payloadSize, kMinimumReplyData) + sizeof(sys::ICMP_ECHO_REPLY));
    const std::size_t replySize = storage.size;
    auto* replyBuffer = storage.Bytes();

    const sys::DWORD replies = binding.m_pfnIcmpSendEcho(icmp, destination->address, request.data(), payloadSize, &options,
                                                         replyBuffer, static_cast<sys::DWORD>(replySize), timeout);
    bool success = replies == 1;
    std::uint64_t microseconds = 0;
    sys::ICMP_ECHO_REPLY reply{};
    if (success) {
        std::memcpy(&reply, replyBuffer, sizeof reply);
        microseconds = Microseconds(binding.m_pfnIcmpLastRoundTripMicroseconds, reply.RoundTripTime);
        if (!EchoedDataIsOurs(reply, replyBuffer, replySize)) {
            success = false;
            sys::SetLastError(sys::ERROR_UNEXP_NET_ERR);
        }
    }
    CloseKeepingError(binding.m_pfnIcmpCloseHandle, icmp);
    if (!success) {
        return sys::FALSE;
    }
    result.Address = reply.Address;
    result.RoundTripTime = reply.RoundTripTime;
    result.RoundTripMicroseconds = microseconds;
    result.Status = reply.Status;
    result.DataSize = reply.DataSize;
    result.Ttl = reply.Options.Ttl;
    return sys::TRUE;
}

CIcmp6Api::CIcmp6Api() {
    m_hModule = sys::LoadLibraryW(sys::kIphlpapiModule);
    if (m_hModule == nullptr) {
        return;
    }
    m_pfnIcmp6CreateFile = Entry<sys::PFN_Icmp6CreateFile>(m_hModule, "Icmp6CreateFile");
    m_pfnIcmp6SendEcho2 = Entry<sys::PFN_Icmp6SendEcho2>(m_hModule, "Icmp6SendEcho2");
    m_pfnIcmp6ParseReplies = Entry<sys::PFN_Icmp6ParseReplies>(m_hModule, "Icmp6ParseReplies");
    m_pfnIcmpCloseHandle = Entry<sys::PFN_IcmpCloseHandle>(m_hModule, "IcmpCloseHandle");
    if (m_pfnIcmp6CreateFile && m_pfnIcmp6SendEcho2 && m_pfnIcmp6ParseReplies && m_pfnIcmpCloseHandle) {
        m_pfnIcmpLastRoundTripMicroseconds =
            Entry<sys::PFN_IcmpLastRoundTripMicroseconds>(m_hModule, "IcmpLastRoundTripMicroseconds");
        m_pfnIcmpLastNextHopMtu = Entry<sys::PFN_IcmpLastNextHopMtu>(m_hModule, "IcmpLastNextHopMtu");
        return;
    }
    sys::FreeLibrary(m_hModule);
    m_hModule = nullptr;
    m_pfnIcmp6CreateFile = nullptr;
    m_pfnIcmp6SendEcho2 = nullptr;
    m_pfnIcmp6ParseReplies = nullptr;
    m_pfnIcmpCloseHandle = nullptr;
}

CIcmp6Api::~CIcmp6Api() {
    if (m_hModule) {
        sys::FreeLibrary(m_hModule);
    }
}

sys::BOOL SendIcmp6Echo(const sys::SOCKADDR_IN6& destination, const CIcmp6Api& binding, Echo6Result& result,
                        sys::BYTE hopLimit, sys::DWORD timeout, sys::WORD payloadSize, bool dontFragment) {
    if (binding.m_hModule == nullptr) {
        sys::SetLastError(sys::ERROR_CALL_NOT_IMPLEMENTED);
        return sys::FALSE;
    }
    const sys::HANDLE icmp = binding.m_pfnIcmp6CreateFile();
    if (icmp == sys::INVALID_HANDLE_VALUE) {
        return sys::FALSE;
    }
    sys::IP_OPTION_INFORMATION options{};
    options.Ttl = hopLimit;
    options.Flags = dontFragment ? sys::IP_FLAG_DF : 0;
    std::vector<sys::BYTE> request(payloadSize, kPayloadByte);
    // Windows asks room for the record, the echoed data and an error answer's 8 bytes.
    ReplyStorage storage(sizeof(sys::ICMPV6_ECHO_REPLY) + payloadSize + kMinimumReplyData);
    sys::SOCKADDR_IN6 source{};
    source.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
    sys::SOCKADDR_IN6 target = destination;
    const sys::DWORD answers = binding.m_pfnIcmp6SendEcho2(icmp, nullptr, nullptr, nullptr, &source, &target,
                                                           request.data(), payloadSize, &options, storage.Bytes(),
                                                           static_cast<sys::DWORD>(storage.size), timeout);
    sys::ICMPV6_ECHO_REPLY reply{};
    std::memcpy(&reply, storage.Bytes(), sizeof reply);
    const std::uint64_t microseconds =
        answers != 0 ? Microseconds(binding.m_pfnIcmpLastRoundTripMicroseconds, reply.RoundTripTime) : 0;
    CloseKeepingError(binding.m_pfnIcmpCloseHandle, icmp);
    if (answers == 0) {
        return sys::FALSE;
    }
    std::memcpy(&result.Address, reply.Address.sin6_addr, sizeof result.Address);
    result.ScopeId = reply.Address.sin6_scope_id;
    result.RoundTripTime = reply.RoundTripTime;
    result.RoundTripMicroseconds = microseconds;
    result.Status = reply.Status;
    return sys::TRUE;
}

sys::DWORD LastNextHopMtu(sys::PFN_IcmpLastNextHopMtu* entry) {
    return entry != nullptr ? entry() : 0;
}

sys::BOOL CanSendIcmp6Echo(const CIcmp6Api& binding) {
    if (binding.m_hModule == nullptr) {
        sys::SetLastError(sys::ERROR_CALL_NOT_IMPLEMENTED);
        return sys::FALSE;
    }
    const sys::HANDLE icmp = binding.m_pfnIcmp6CreateFile();
    if (icmp == sys::INVALID_HANDLE_VALUE) {
        return sys::FALSE;
    }
    binding.m_pfnIcmpCloseHandle(icmp);
    return sys::TRUE;
}

}  // namespace corvane
