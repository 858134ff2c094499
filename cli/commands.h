#pragma once

#include <string>

#include "cli/command_line.h"
#include "core/ip_address.h"

namespace corvane::cli {

int RunResolve(const CommandLine& line);
int RunPing(const CommandLine& line);
int RunTrace(const CommandLine& line);
int RunOwnIp(const CommandLine& line);
// tracert --report, once the destination is known.
int RunTraceReportCommand(const CommandLine& line, std::u16string host, const IpAddress& destination);

}  // namespace corvane::cli
