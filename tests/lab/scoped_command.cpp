#include "tests/lab/scoped_command.h"

#include <gtest/gtest.h>

#include <utility>

namespace corvane::lab {

ScopedCommand::ScopedCommand(Lab& lab, std::string host, const std::vector<std::string>& command,
                             std::vector<std::string> undo)
    : m_lab(lab), m_host(std::move(host)), m_undo(std::move(undo)) {
    const CommandResult done = m_lab.Run(m_host, command);
    if (!done.Ok()) throw LabError("in " + m_host + ": " + done.Describe());
}

ScopedCommand::~ScopedCommand() {
    const CommandResult undone = m_lab.Run(m_host, m_undo);
    if (!undone.Ok()) ADD_FAILURE() << "the lab keeps a test's change in " << m_host << ": " << undone.Describe();
}

}  // namespace corvane::lab
