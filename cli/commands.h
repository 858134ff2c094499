#pragma once

#include <string>

#include "cli/command_line.h"
#include "core/ip_address.h"
#include "trace/trace_report.h"

namespace corvane::cli {

int RunResolve(const CommandLine& line);
int RunPing(const CommandLine& line);
int RunTrace(const CommandLine& line);
int RunOwnIp(const CommandLine& line);
// The engine's request for tracert --report or --live (no stop event yet).
ReportRequest ReportRequestOf(const CommandLine& line, const IpAddress& destination);
// The report's table on the output, as tracert --report prints it at its end.
void PrintReportTable(const TraceReport& report);
// tracert --report, once the destination is known.
int RunTraceReportCommand(const CommandLine& line, std::u16string host, const IpAddress& destination);
// tracert --live, once the destination is known, on a terminal (LiveTerminalPresent).
int RunTraceLiveCommand(const CommandLine& line, std::u16string host, const IpAddress& destination);
bool LiveTerminalPresent();

}  // namespace corvane::cli
