#pragma once

#include "cli/command_line.h"

namespace corvane::cli {

int RunResolve(const CommandLine& line);
int RunPing(const CommandLine& line);
int RunTrace(const CommandLine& line);
int RunOwnIp(const CommandLine& line);

}  // namespace corvane::cli
