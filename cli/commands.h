#pragma once

#include <string>

#include "cli/command_line.h"
#include "trace/trace_report.h"

namespace corvane::cli {

int RunResolve(const CommandLine& line);
int RunPing(const CommandLine& line);
int RunTrace(const CommandLine& line);
int RunOwnIp(const CommandLine& line);
// tracert --report, once the destination is known.
int RunTraceReportCommand(const CommandLine& line, std::u16string host, const NodeAddress& destination);
// tracert --live, once the destination is known, on a terminal (LiveTerminalPresent).
int RunTraceLiveCommand(const CommandLine& line, std::u16string host, const NodeAddress& destination);
bool LiveTerminalPresent();

}  // namespace corvane::cli
