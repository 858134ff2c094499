#pragma once

// Report text as a terminal shows it: each "\r\n" a newline, tabs kept, and every other
// control character written as a visible escape, so that text from a host argument or a
// name server can never move the cursor, change colours or forge a line.

#include <string>
#include <string_view>

namespace corvane::cli {

std::string TerminalText(std::u16string_view report);

}  // namespace corvane::cli
