#pragma once

// The Resolve command's report: the system resolver (every address, the canonical name,
// the time), the legacy resolver (first address) and the direct DNS query stage. The
// stages hand what they find to a listener as it happens; the report's text is one
// rendering of it (ResolveTextRenderer), and the command-line tool has another.

#include <optional>
#include <string>
#include <string_view>

#include "core/ip_address.h"
#include "core/report_text.h"
#include "sys/types.h"

namespace corvane {

enum class ResolveStage { System, Legacy, Direct };

// The events of a run, in the order the report shows them.
class ResolveListener {
public:
    // The host as it is resolved; first.
    virtual void OnName(std::u16string_view host) = 0;
    // The host has no UTF-8 form the resolvers can take; nothing else follows.
    virtual void OnHostConversionError(sys::DWORD code) = 0;
    // The direct query stage begins (it runs only where the system has it).
    virtual void OnDirectQuery() = 0;
    virtual void OnAddress(ResolveStage stage, const IpAddress& address) = 0;
    // The system resolver's canonical name, or the target of a direct query's CNAME record.
    virtual void OnCanonicalName(ResolveStage stage, std::u16string_view name) = 0;
    // The system resolver's canonical name could not be converted.
    virtual void OnCanonicalNameError(sys::DWORD code) = 0;
    // A stage failed: the code and the system's text for it, on one line.
    virtual void OnError(ResolveStage stage, sys::DWORD code, std::u16string_view text) = 0;
    virtual void OnTime(ResolveStage stage, double milliseconds) = 0;

protected:
    ~ResolveListener() = default;
};

struct ResolveOptions {
    bool ipv4Only = false;
    bool ipv6Only = false;
    bool alternate = false;  // the direct query alone
    // The direct query's name server (network byte order) instead of the system's.
    std::optional<sys::DWORD> server;
    sys::WORD recordType = 1;  // DNS_TYPE_A, or DNS_TYPE_AAAA
};

// Runs the stages for host, telling listener what each finds.
void Resolve(std::u16string_view host, const ResolveOptions& options, ResolveListener& listener);
// The direct DNS query stage alone.
void QueryDns(std::u16string_view host, const ResolveOptions& options, ResolveListener& listener);

// What a run printed, for callers that act on the outcome (the command-line tool's exit
// status); the report itself is the command's only output.
struct ResolveSummary {
    int addressLines = 0;
};

// The report's text from the events. lastUrl receives "http://" + address + "/" for every
// IPv4 address line of the system-resolver stage and keeps its value when that stage
// writes none.
class ResolveTextRenderer final : public ResolveListener {
public:
    ResolveTextRenderer(ReportText& report, std::u16string& lastUrl, ResolveSummary& summary);

    void OnName(std::u16string_view host) override;
    void OnHostConversionError(sys::DWORD code) override;
    void OnDirectQuery() override;
    void OnAddress(ResolveStage stage, const IpAddress& address) override;
    void OnCanonicalName(ResolveStage stage, std::u16string_view name) override;
    void OnCanonicalNameError(sys::DWORD code) override;
    void OnError(ResolveStage stage, sys::DWORD code, std::u16string_view text) override;
    void OnTime(ResolveStage stage, double milliseconds) override;

private:
    ReportText& m_report;
    std::u16string& m_lastUrl;
    ResolveSummary& m_summary;
};

// Replaces the report with the Name line and appends the stages' lines.
void ResolveHostName(std::u16string_view host, bool ipv4Only, bool ipv6Only, bool alternate, ReportText& report,
                     std::u16string& lastUrl, ResolveSummary* summary = nullptr);
void ResolveHostName(std::u16string_view host, const ResolveOptions& options, ReportText& report,
                     std::u16string& lastUrl, ResolveSummary* summary = nullptr);

// The direct DNS query stage: appends its header, record lines or error line, and time.
void ReportDnsQuery(std::u16string_view host, ReportText& report, ResolveSummary* summary = nullptr);

}  // namespace corvane
