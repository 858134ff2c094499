#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/terminal_text.h"
#include "core/host_name.h"
#include "resolve/resolve_report.h"
#include "sys/dnsapi.h"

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
    ResolveOptions options;
    options.ipv4Only = line.ipv4Only;
    options.ipv6Only = line.ipv6Only;
    options.alternate = line.alternate;
    options.server = line.server;
    options.recordType = line.recordType == RecordType::AAAA ? sys::DNS_TYPE_AAAA : sys::DNS_TYPE_A;

    if (line.json) {
        JsonLines lines;
        lines.Start("resolve", &*host);
        ResolveJson json(lines);
        Resolve(*host, options, json);
        return json.Finish() > 0 ? kExitSuccess : kExitFailure;
    }
    ReportText report;
    std::u16string lastUrl;
    ResolveSummary summary;
    ResolveHostName(*host, options, report, lastUrl, &summary);
    // The Name line carries the host as given; its own line breaks must not look like
    // the report's.
    const std::u16string nameLine = u"Name: \"" + *host + u"\"\r\n";
    const std::u16string& text = report.Text();
    if (text.compare(0, nameLine.size(), nameLine) == 0) {
        Print(Stream::Output, u"Name: \"" + TerminalTextInLine(*host) + u"\"" + std::u16string(kLineEnd)
                                  + TerminalText(std::u16string_view(text).substr(nameLine.size())));
    } else {
        Print(Stream::Output, TerminalText(text));
    }
    return summary.addressLines > 0 ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
