#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/terminal_text.h"
#include "local/own_ip.h"

namespace corvane::cli {

int RunOwnIp(const CommandLine& line) {
    if (!StartSockets()) {
        return kExitFailure;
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
