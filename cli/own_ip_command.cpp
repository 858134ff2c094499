#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/terminal_text.h"
#include "local/own_ip.h"
#include "local/own_ipv6.h"
#include "sys/errors.h"

namespace corvane::cli {

namespace {

// Prints each address's line as soon as its record is made (its reverse look-up done).
class OwnIpText final : public OwnAddressListener {
public:
    void OnAddress(const OwnAddressRecord& record) override {
        Print(Stream::Output, TerminalText(OwnAddressLine(record)));
    }
};

}  // namespace

// Both lists are records given to one listener, which writes them as text or as JSON: over
// IPv4 from the machine's name, over IPv6 from the adapters.
int RunOwnIp(const CommandLine& line) {
    if (!StartSockets()) {
        return kExitFailure;
    }
    DialogShared dialog;
    JsonLines lines;
    OwnIpJson json(lines);
    OwnIpText text;
    OwnAddressListener* listener = line.json ? static_cast<OwnAddressListener*>(&json) : &text;
    if (line.json) {
        lines.Start("ownip", nullptr);
    }
    int count = 0;
    if (line.family == Family::V6) {
        const std::optional<int> written = ReportOwnIpv6(dialog, listener);
        if (!written) {
            const sys::DWORD code = sys::GetLastError();
            PrintMessage(Stream::Error, "corvane-cli: the adapters' addresses are not to be had (error "
                                            + std::to_string(code) + ")\n");
            return kExitFailure;
        }
        count = *written;
    } else {
        try {
            count = ReportOwnIp(dialog, listener);
        } catch (const CNotSupportedException& error) {
            PrintMessage(Stream::Error, std::string("corvane-cli: ") + error.what() + "\n");
            return kExitFailure;
        }
    }
    if (line.json) {
        json.Finish(count);
    }
    return count > 0 ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
