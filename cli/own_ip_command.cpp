#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "local/own_ip.h"

namespace corvane::cli {

int RunOwnIp(const CommandLine&) {
    if (!StartSockets()) {
        return kExitFailure;
    }
    DialogShared dialog;
    int lines = 0;
    try {
        lines = ReportOwnIp(dialog);
    } catch (const CNotSupportedException& error) {
        PrintMessage(Stream::Error, std::string("corvane-cli: ") + error.what() + "\n");
        return kExitFailure;
    }
    Print(Stream::Output, TerminalText(dialog.output.Text()));
    return lines > 0 ? kExitSuccess : kExitFailure;
}

}  // namespace corvane::cli
