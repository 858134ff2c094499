#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "core/host_name.h"
#include "resolve/resolve_report.h"

namespace corvane::cli {

// The field text goes through the same normalisation as the window's Resolve.
int RunResolve(const CommandLine& line) {
    auto host = DecodeHost(line.host);
    if (!host) {
        return kExitUsage;
    }
    if (!StartSockets()) {
        return kExitFailure;
    }
    NormalizeHostName(*host);
    ReportText report;
    std::u16string lastUrl;
    ResolveSummary summary;
    ResolveHostName(*host, line.ipv4Only, line.ipv6Only, line.alternate, report, lastUrl, &summary);
    Print(stdout, TerminalText(report.Text()));
    return summary.addressLines > 0 ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
