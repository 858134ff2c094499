#include "resolve/resolve_report.h"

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

std::u16string Ipv6Groups(const sys::IN6_ADDR& address) {
    std::u16string text;
    for (int group = 0; group < 8; ++group) {
        text += Decimal(sys::ntohs(address.u.Word[group]));
        text += group < 7 ? u":" : u"\r\n";
    }
    return text;
}

void AppendAddressEntry(const sys::ADDRINFOA& entry, ReportText& report, std::u16string& lastUrl,
                        ResolveSummary& summary) {
    if (entry.ai_addr == nullptr) {
        return;
    }
    if (entry.ai_addr->sa_family == sys::AF_INET) {
        const auto* in = reinterpret_cast<const sys::SOCKADDR_IN*>(entry.ai_addr);
        report.Append(u"Addr (IPv4): ");
        const std::u16string dotted = DottedAddress(in->sin_addr.S_un.S_un_b);
        lastUrl = u"http://" + dotted + u"/";
        report.Append(dotted);
        report.Append(u"\r\n");
        ++summary.addressLines;
    } else if (entry.ai_addr->sa_family == sys::AF_INET6) {
        const auto* in6 = reinterpret_cast<const sys::SOCKADDR_IN6*>(entry.ai_addr);
        report.Append(u"Addr (IPv6): ");
        report.Append(Ipv6Groups(in6->sin6_addr));
        ++summary.addressLines;
    }
}

void AppendCanonicalName(const char* canonicalName, ReportText& report) {
    sys::WCHAR converted[kNameBufferUnits];
    if (sys::MultiByteToWideChar(sys::CP_ACP, sys::MB_COMPOSITE, canonicalName, -1, converted, kNameBufferUnits)
        > 0) {
        report.Append(u"Canonical name: \"");
        report.Append(converted);
        report.Append(u"\"\r\n");
    } else {
        report.Append(u"Error converting canonical name: ");
        report.Append(Decimal(sys::GetLastError()));
        report.Append(u"\r\n");
    }
}

// Stage 1: getaddrinfo, timed.
void ReportSystemResolver(const char* utf8Host, bool ipv4Only, bool ipv6Only, ReportText& report,
                          std::u16string& lastUrl, ResolveSummary& summary) {
    sys::ADDRINFOA hints{};
    hints.ai_flags = sys::AI_CANONNAME;
    hints.ai_family = ipv4Only ? sys::AF_INET : (ipv6Only ? sys::AF_INET6 : sys::AF_UNSPEC);
    hints.ai_socktype = sys::SOCK_STREAM;
    hints.ai_protocol = sys::IPPROTO_TCP;
    sys::ADDRINFOA* list = nullptr;

    CounterStopwatch stopwatch;
    const int rc = sys::getaddrinfo(utf8Host, nullptr, &hints, &list);
    stopwatch.Stop();
    const double elapsedMs = MillisecondsExact(stopwatch.Interval());

    if (rc != 0) {
        const auto code = static_cast<sys::DWORD>(rc);
        report.Append(u"Error: ");
        report.Append(SystemMessageLine(code));
        report.Append(u" (");
        report.Append(Decimal(code));
        report.Append(u")\r\n");
    } else {
        for (const sys::ADDRINFOA* entry = list; entry; entry = entry->ai_next) {
            AppendAddressEntry(*entry, report, lastUrl, summary);
            if (entry->ai_canonname) {
                AppendCanonicalName(entry->ai_canonname, report);
            }
        }
    }
    report.Append(u"Time: ");
    report.Append(FixedThree(elapsedMs));
    report.Append(u" ms\r\n");
    if (list) {
        sys::freeaddrinfo(list);
    }
}

// Stage 2: gethostbyname, first address only, no line when it finds nothing.
void ReportLegacyResolver(const char* utf8Host, ReportText& report, ResolveSummary& summary) {
    const sys::HOSTENT* entry = sys::gethostbyname(utf8Host);
    if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr
        || entry->h_length != 4) {
        return;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->h_addr_list[0]);
    report.Append(u"Alternate resolution: ");
    report.Append(DottedAddress(bytes));
    report.Append(u"\r\n");
    ++summary.addressLines;
}

}  // namespace

void ResolveHostName(std::u16string_view host, bool ipv4Only, bool ipv6Only, bool alternate, ReportText& report,
                     std::u16string& lastUrl, ResolveSummary* summary) {
    ResolveSummary local;
    ResolveSummary& counts = summary ? *summary : local;
    counts = ResolveSummary{};
    const std::u16string hostText(host);

    report.Assign(u"Name: \"");
    report.Append(hostText);
    report.Append(u"\"\r\n");

    if (!alternate) {
        char utf8Host[kNameBufferUnits];
        // A host that is not valid UTF-16 fails rather than being resolved under another
        // name with replacement characters.
        if (sys::WideCharToMultiByte(sys::CP_UTF8, sys::WC_ERR_INVALID_CHARS, hostText.c_str(), -1, utf8Host,
                                     kNameBufferUnits, nullptr, nullptr)
            == 0) {
            const sys::DWORD code = sys::GetLastError();
            report.Assign(u"Error converting hostname: ");
            report.Append(Decimal(code));
            report.Append(u"\r\n");
            return;
        }
        ReportSystemResolver(utf8Host, ipv4Only, ipv6Only, report, lastUrl, counts);
        ReportLegacyResolver(utf8Host, report, counts);
    }
    ReportDnsQuery(hostText, report, &counts);
}

}  // namespace corvane
