#include "resolve/resolve_report.h"

#include <cstring>

#include "core/counter.h"
#include "core/system_text.h"
#include "core/text_format.h"
#include "sys/kernel.h"
#include "sys/winsock_constants.h"

namespace corvane {

namespace {

// Both name buffers hold 1024 units with the terminator, so a host name's UTF-8 form may
// have at most 1023 bytes.
constexpr int kNameBufferUnits = 1024;

void AddressEntry(const sys::ADDRINFOA& entry, ResolveListener& listener) {
    if (entry.ai_addr == nullptr) {
        return;
    }
    if (entry.ai_addr->sa_family == sys::AF_INET) {
        const auto* in = reinterpret_cast<const sys::SOCKADDR_IN*>(entry.ai_addr);
        sys::DWORD address;
        static_assert(sizeof address == sizeof in->sin_addr.S_un.S_un_b);
        std::memcpy(&address, in->sin_addr.S_un.S_un_b, sizeof address);
        listener.OnAddress(ResolveStage::System, IpAddress::FromV4(address));
    } else if (entry.ai_addr->sa_family == sys::AF_INET6) {
        const auto* in6 = reinterpret_cast<const sys::SOCKADDR_IN6*>(entry.ai_addr);
        std::uint8_t bytes[16];
        static_assert(sizeof bytes == sizeof in6->sin6_addr);
        std::memcpy(bytes, &in6->sin6_addr, sizeof bytes);
        listener.OnAddress(ResolveStage::System, IpAddress::FromV6(bytes));
    }
}

void CanonicalName(const char* canonicalName, ResolveListener& listener) {
    sys::WCHAR converted[kNameBufferUnits];
    if (sys::MultiByteToWideChar(sys::CP_ACP, sys::MB_COMPOSITE, canonicalName, -1, converted, kNameBufferUnits)
        > 0) {
        listener.OnCanonicalName(ResolveStage::System, converted);
    } else {
        listener.OnCanonicalNameError(sys::GetLastError());
    }
}

// Stage 1: getaddrinfo, timed.
void SystemResolver(const char* utf8Host, const ResolveOptions& options, ResolveListener& listener) {
    sys::ADDRINFOA hints{};
    hints.ai_flags = sys::AI_CANONNAME;
    hints.ai_family = options.ipv4Only ? sys::AF_INET : (options.ipv6Only ? sys::AF_INET6 : sys::AF_UNSPEC);
    hints.ai_socktype = sys::SOCK_STREAM;
    hints.ai_protocol = sys::IPPROTO_TCP;
    sys::ADDRINFOA* list = nullptr;

    CounterStopwatch stopwatch;
    const int rc = sys::getaddrinfo(utf8Host, nullptr, &hints, &list);
    stopwatch.Stop();
    const double elapsedMs = MillisecondsExact(stopwatch.Interval());

    if (rc != 0) {
        const auto code = static_cast<sys::DWORD>(rc);
        listener.OnError(ResolveStage::System, code, SystemMessageLine(code));
    } else {
        for (const sys::ADDRINFOA* entry = list; entry; entry = entry->ai_next) {
            AddressEntry(*entry, listener);
            if (entry->ai_canonname) {
                CanonicalName(entry->ai_canonname, listener);
            }
        }
    }
    listener.OnTime(ResolveStage::System, elapsedMs);
    if (list) {
        sys::freeaddrinfo(list);
    }
}

// Stage 2: gethostbyname, first address only, nothing when it finds nothing.
void LegacyResolver(const char* utf8Host, ResolveListener& listener) {
    const sys::HOSTENT* entry = sys::gethostbyname(utf8Host);
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr
        || entry->h_length != 4) {
        return;
    }
    sys::DWORD address;
    std::memcpy(&address, entry->h_addr_list[0], sizeof address);
    listener.OnAddress(ResolveStage::Legacy, IpAddress::FromV4(address));
}

}  // namespace

void Resolve(std::u16string_view host, const ResolveOptions& options, ResolveListener& listener) {
    const std::u16string hostText(host);
    listener.OnName(hostText);
    if (!options.alternate) {
        char utf8Host[kNameBufferUnits];
        // A host that is not valid UTF-16 fails rather than being resolved under another
        // name with replacement characters.
        if (sys::WideCharToMultiByte(sys::CP_UTF8, sys::WC_ERR_INVALID_CHARS, hostText.c_str(), -1, utf8Host,
                                     kNameBufferUnits, nullptr, nullptr)
            == 0) {
            listener.OnHostConversionError(sys::GetLastError());
            return;
        }
        SystemResolver(utf8Host, options, listener);
        LegacyResolver(utf8Host, listener);
    }
    QueryDns(hostText, options, listener);
}

ResolveTextRenderer::ResolveTextRenderer(ReportText& report, std::u16string& lastUrl, ResolveSummary& summary)
    : m_report(report)
    , m_lastUrl(lastUrl)
    , m_summary(summary) {
}

void ResolveTextRenderer::OnName(std::u16string_view host) {
    m_report.Assign(u"Name: \"");
    m_report.Append(host);
    m_report.Append(u"\"\r\n");
}

void ResolveTextRenderer::OnHostConversionError(sys::DWORD code) {
    m_report.Assign(u"Error converting hostname: ");
    m_report.Append(Decimal(code));
    m_report.Append(u"\r\n");
}

void ResolveTextRenderer::OnDirectQuery() {
    m_report.Append(u"Alternate 2 (W2KPro and up):\r\n");
}

void ResolveTextRenderer::OnAddress(ResolveStage stage, const IpAddress& address) {
    ++m_summary.addressLines;
    if (address.family == IpAddress::Family::V6) {
        m_report.Append(u"Addr (IPv6): ");
        m_report.Append(DecimalGroups(address.bytes.data()));
        m_report.Append(u"\r\n");
        return;
    }
    const std::u16string dotted = DottedAddress(address.V4());
    if (stage == ResolveStage::Legacy) {
        m_report.Append(u"Alternate resolution: ");
    } else {
        m_report.Append(u"Addr (IPv4): ");
    }
    if (stage == ResolveStage::System) {
        m_lastUrl = u"http://" + dotted + u"/";
    }
    m_report.Append(dotted);
    m_report.Append(u"\r\n");
}

void ResolveTextRenderer::OnCanonicalName(ResolveStage, std::u16string_view name) {
    m_report.Append(u"Canonical name: \"");
    m_report.Append(name);
    m_report.Append(u"\"\r\n");
}

void ResolveTextRenderer::OnCanonicalNameError(sys::DWORD code) {
    m_report.Append(u"Error converting canonical name: ");
    m_report.Append(Decimal(code));
    m_report.Append(u"\r\n");
}

void ResolveTextRenderer::OnError(ResolveStage, sys::DWORD code, std::u16string_view text) {
    m_report.Append(u"Error: ");
    m_report.Append(text);
    m_report.Append(u" (");
    m_report.Append(Decimal(code));
    m_report.Append(u")\r\n");
}

void ResolveTextRenderer::OnTime(ResolveStage, double milliseconds) {
    m_report.Append(u"Time: ");
    m_report.Append(FixedThree(milliseconds));
    m_report.Append(u" ms\r\n");
}

void ResolveHostName(std::u16string_view host, bool ipv4Only, bool ipv6Only, bool alternate, ReportText& report,
                     std::u16string& lastUrl, ResolveSummary* summary) {
    ResolveOptions options;
    options.ipv4Only = ipv4Only;
    options.ipv6Only = ipv6Only;
    options.alternate = alternate;
    ResolveHostName(host, options, report, lastUrl, summary);
}

void ResolveHostName(std::u16string_view host, const ResolveOptions& options, ReportText& report,
                     std::u16string& lastUrl, ResolveSummary* summary) {
    ResolveSummary local;
    ResolveSummary& counts = summary ? *summary : local;
    counts = ResolveSummary{};
    ResolveTextRenderer renderer(report, lastUrl, counts);
    Resolve(host, options, renderer);
}

void ReportDnsQuery(std::u16string_view host, ReportText& report, ResolveSummary* summary) {
    ResolveSummary local;
    std::u16string lastUrl;
    ResolveTextRenderer renderer(report, lastUrl, summary ? *summary : local);
    QueryDns(host, ResolveOptions{}, renderer);
}

}  // namespace corvane
