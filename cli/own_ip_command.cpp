#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/terminal_text.h"
#include "core/reverse_name.h"
#include "local/own_ip.h"
#include "local/own_ipv6.h"
#include "sys/errors.h"

namespace corvane::cli {

namespace {

// Over IPv6 the list comes from the adapters, not from the machine's name; each line is
// printed as soon as its reverse look-up is done.
int RunOwnIpv6(const CommandLine& line) {
    JsonLines lines;
    OwnIpJson json(lines);
    if (line.json) {
        lines.Start("ownip", nullptr);
    }
    const auto addresses = OwnIpv6Addresses();
    if (!addresses) {
        const sys::DWORD code = sys::GetLastError();
        PrintMessage(Stream::Error,
                     "corvane-cli: the adapters' addresses are not to be had (error " + std::to_string(code) + ")\n");
        return kExitFailure;
    }
    int index = 0;
    for (const OwnIpv6Address& address : *addresses) {
        if (line.json) {
            json.OnAddress6(index + 1, address, ReverseName6(address.address));
        } else {
            Print(Stream::Output, TerminalText(OwnIpv6AddressLine(index, address)));
        }
        ++index;
    }
    if (line.json) {
        json.Finish(index);
    }
    return index > 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

int RunOwnIp(const CommandLine& line) {
    if (!StartSockets()) {
        return kExitFailure;
    }
    if (line.family == Family::V6) {
        return RunOwnIpv6(line);
    }
    DialogShared dialog;
    JsonLines lines;
    OwnIpJson json(lines);
    if (line.json) {
        lines.Start("ownip", nullptr);
    }
    int count = 0;
    try {
        count = ReportOwnIp(dialog, line.json ? &json : nullptr);
    } catch (const CNotSupportedException& error) {
        PrintMessage(Stream::Error, std::string("corvane-cli: ") + error.what() + "\n");
        return kExitFailure;
    }
    if (line.json) {
        json.Finish(count);
    } else {
        Print(Stream::Output, TerminalText(dialog.output.Text()));
    }
    return count > 0 ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
