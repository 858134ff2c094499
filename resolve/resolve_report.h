#pragma once

// The Resolve command's report: the system resolver (every address, the canonical name,
// the time), the legacy resolver (first address) and the direct DNS query stage.

#include <string>
#include <string_view>

#include "core/report_text.h"

namespace corvane {

// What a run printed, for callers that act on the outcome (the command-line tool's exit
// status); the report itself is the command's only output.
struct ResolveSummary {
    int addressLines = 0;
};

// Replaces the report with the Name line and appends the stages' lines. lastUrl receives
// "http://" + address + "/" for every IPv4 address line of the system-resolver stage and
// keeps its value when that stage writes none.
void ResolveHostName(std::u16string_view host, bool ipv4Only, bool ipv6Only, bool alternate, ReportText& report,
                     std::u16string& lastUrl, ResolveSummary* summary = nullptr);

// The direct DNS query stage: appends its header, record lines or error line, and time.
void ReportDnsQuery(std::u16string_view host, ReportText& report, ResolveSummary* summary = nullptr);

}  // namespace corvane
