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

// The answer's address records of the type asked for, and its aliases; other records are
// passed over, as are AAAA records in the answer to an A query.
void Records(const sys::DNS_RECORD* list, sys::WORD recordType, ResolveListener& listener) {
    for (const sys::DNS_RECORD* record = list; record; record = record->pNext) {
        if (record->wType == sys::DNS_TYPE_A) {
            listener.OnAddress(ResolveStage::Direct, IpAddress::FromV4(record->Data.A.IpAddress));
        } else if (record->wType == sys::DNS_TYPE_AAAA && recordType == sys::DNS_TYPE_AAAA) {
            listener.OnAddress(ResolveStage::Direct, IpAddress::FromV6(record->Data.AAAA.Ip6Address));
        } else if (record->wType == sys::DNS_TYPE_CNAME) {
            listener.OnCanonicalName(ResolveStage::Direct,
                                     record->Data.CNAME.pNameHost ? record->Data.CNAME.pNameHost : u"");
        }
    }
}

}  // namespace

void QueryDns(std::u16string_view host, const ResolveOptions& options, ResolveListener& listener) {
    if (!SystemHasDnsApi()) {
        return;
    }
    DnsApiBinding dnsApi;
    if (!dnsApi.Complete()) {
        return;
    }
    listener.OnDirectQuery();

    // A chosen server goes in the query's extra argument, which the system reads as the
    // list of servers to ask instead of its own.
    sys::IP4_ARRAY servers{};
    void* extra = nullptr;
    if (options.server) {
        servers.AddrCount = 1;
        servers.AddrArray[0] = *options.server;
        extra = &servers;
    }
    const std::u16string name(host);
    sys::DNS_RECORD* list = nullptr;
    CounterStopwatch stopwatch;
    const sys::DNS_STATUS status =
        dnsApi.Query()(name.c_str(), options.recordType, sys::DNS_QUERY_BYPASS_CACHE, extra, &list, nullptr);
    stopwatch.Stop();

    if (status != 0) {
        const auto code = static_cast<sys::DWORD>(status);
        listener.OnError(ResolveStage::Direct, code, WithoutFinalLineBreak(SystemMessageWithBreak(code)));
    } else {
        Records(list, options.recordType, listener);
    }
    // A failed query owns no records, but a list that came back anyway is released too.
    if (list) {
        dnsApi.Free()(list, sys::DnsFreeRecordList);
    }
    listener.OnTime(ResolveStage::Direct, MillisecondsFromWholeMicroseconds(stopwatch.Interval()));
}

}  // namespace corvane
