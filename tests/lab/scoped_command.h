#pragma once

#include <string>
#include <vector>

#include "tests/lab/lab_network.h"

namespace corvane::lab {

// A command in a lab host for as long as the object lives, and its undoing after (a
// firewall rule, a sysctl): a command that fails throws LabError, an undoing that fails is
// a test failure.
class ScopedCommand {
public:
    ScopedCommand(Lab& lab, std::string host, const std::vector<std::string>& command, std::vector<std::string> undo);
    ~ScopedCommand();
    ScopedCommand(const ScopedCommand&) = delete;
    ScopedCommand& operator=(const ScopedCommand&) = delete;

private:
    Lab& m_lab;
    std::string m_host;
    std::vector<std::string> m_undo;
};

}  // namespace corvane::lab
