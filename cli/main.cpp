// corvane-cli: the dialog's commands without a window, printing the same report text.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/terminal_text.h"
#include "core/host_name.h"
#include "core/report_text.h"
#include "core/text_conversion.h"
#include "resolve/resolve_report.h"
#include "sys/winsock.h"

namespace {

constexpr int kExitFound = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;

constexpr char kVersionText[] = "Corvane 0.8";
constexpr sys::WORD kSocketVersion = 0x0101;

void Print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The socket layer at version 1.1, as the window starts it; held for the whole process.
bool StartSockets() {
    sys::WSADATA data{};
    if (sys::WSAStartup(kSocketVersion, &data) != 0) {
        return false;
    }
    if (data.wVersion != kSocketVersion) {
        sys::WSACleanup();
        return false;
    }
    return true;
}

int RunResolve(const corvane::cli::CommandLine& line) {
    corvane::ConversionError conversionError;
    auto host = corvane::Utf8ToWide(line.host, &conversionError);
    if (!host) {
        Print(stderr, "corvane-cli: HOST is not valid UTF-8 text (error " + std::to_string(conversionError.code)
                          + ")\n");
        return kExitUsage;
    }
    if (!StartSockets()) {
        Print(stderr, "corvane-cli: Windows sockets initialization failed.\n");
        return kExitNotFound;
    }
    corvane::NormalizeHostName(*host);
    corvane::ReportText report;
    std::u16string lastUrl;
    corvane::ResolveSummary summary;
    corvane::ResolveHostName(*host, line.ipv4Only, line.ipv6Only, line.alternate, report, lastUrl, &summary);
    Print(stdout, corvane::cli::TerminalText(report.Text()));
    return summary.addressLines > 0 ? kExitFound : kExitNotFound;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    corvane::cli::UsageError error;
    auto line = corvane::cli::ParseCommandLine(args, error);
    if (!line) {
        Print(stderr, "corvane-cli: " + error.message + "\n" + corvane::cli::kUsageText);
        return kExitUsage;
    }
    switch (line->command) {
    case corvane::cli::Command::Help:
        Print(stdout, corvane::cli::kUsageText);
        return 0;
    case corvane::cli::Command::Version:
        Print(stdout, std::string(kVersionText) + "\n");
        return 0;
    case corvane::cli::Command::Resolve:
        return RunResolve(*line);
    }
    return kExitUsage;
}
