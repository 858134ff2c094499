#include "core/counter.h"
#include "core/system_text.h"
#include "core/text_format.h"
#include "resolve/resolve_report.h"
#include "sys/dnsapi.h"
#include "sys/kernel.h"
#include "sys/modules.h"

namespace corvane {

namespace {

// The DNS client library exists from this major system version on.
constexpr sys::DWORD kFirstVersionWithDnsApi = 5;

// Holds the DNS client library for one stage and releases it on every path.
class DnsApiBinding {
public:
    DnsApiBinding()
        : m_module(sys::LoadLibraryW(sys::kDnsApiModule)) {
        if (m_module) {
            m_query = reinterpret_cast<sys::PFN_DnsQuery_W*>(sys::GetProcAddress(m_module, "DnsQuery_W"));
            m_free = m_query ? reinterpret_cast<sys::PFN_DnsRecordListFree*>(
                                   sys::GetProcAddress(m_module, "DnsRecordListFree"))
                             : nullptr;
        }
    }
    ~DnsApiBinding() {
        if (m_module) {
            sys::FreeLibrary(m_module);
        }
    }
    DnsApiBinding(const DnsApiBinding&) = delete;
    DnsApiBinding& operator=(const DnsApiBinding&) = delete;

    bool Complete() const { return m_query != nullptr && m_free != nullptr; }
    sys::PFN_DnsQuery_W* Query() const { return m_query; }
    sys::PFN_DnsRecordListFree* Free() const { return m_free; }

private:
    sys::HMODULE m_module;
    sys::PFN_DnsQuery_W* m_query = nullptr;
    sys::PFN_DnsRecordListFree* m_free = nullptr;
};

bool SystemHasDnsApi() {
    sys::OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    return sys::GetVersionExW(&version) && version.dwMajorVersion >= kFirstVersionWithDnsApi;
}

void AppendRecords(const sys::DNS_RECORD* list, ReportText& report, ResolveSummary& summary) {
    for (const sys::DNS_RECORD* record = list; record; record = record->pNext) {
        if (record->wType == sys::DNS_TYPE_A) {
            report.Append(u"Addr (IPv4): ");
            report.Append(DottedAddress(record->Data.A.IpAddress));
            report.Append(u"\r\n");
            ++summary.addressLines;
        } else if (record->wType == sys::DNS_TYPE_CNAME) {
            report.Append(u"Canonical name: \"");
            if (record->Data.CNAME.pNameHost) {
                report.Append(record->Data.CNAME.pNameHost);
            }
            report.Append(u"\"\r\n");
        }
    }
}

}  // namespace

void ReportDnsQuery(std::u16string_view host, ReportText& report, ResolveSummary* summary) {
    ResolveSummary local;
    ResolveSummary& counts = summary ? *summary : local;
    if (!SystemHasDnsApi()) {
        return;
    }
    DnsApiBinding dnsApi;
    if (!dnsApi.Complete()) {
        return;
    }
    report.Append(u"Alternate 2 (W2KPro and up):\r\n");

    const std::u16string name(host);
    sys::DNS_RECORD* list = nullptr;
    CounterStopwatch stopwatch;
    const sys::DNS_STATUS status = dnsApi.Query()(name.c_str(), sys::DNS_TYPE_A, sys::DNS_QUERY_BYPASS_CACHE,
                                                  nullptr, &list, nullptr);
    stopwatch.Stop();

    if (status != 0) {
        const auto code = static_cast<sys::DWORD>(status);
        report.Append(u"Error: ");
        report.Append(WithoutFinalLineBreak(SystemMessageWithBreak(code)));
        report.Append(u" (");
        report.Append(Decimal(code));
        report.Append(u")\r\n");
    } else {
        AppendRecords(list, report, counts);
    }
    // A failed query owns no records, but a list that came back anyway is released too.
    if (list) {
        dnsApi.Free()(list, sys::DnsFreeRecordList);
    }
    report.Append(u"Time: ");
    report.Append(FixedThree(MillisecondsFromWholeMicroseconds(stopwatch.Interval())));
    report.Append(u" ms\r\n");
}

}  // namespace corvane
