#pragma once

// Report text as a terminal shows it: each "\r\n" a newline, tabs kept, and every other
// control character written as a visible escape, so that text from a host argument or a
// name server can never move the cursor, change colours or forge a line.

#include <string>
#include <string_view>

namespace corvane::cli {

std::string TerminalText(std::u16string_view report);

// A piece of text inside one line (a host the user gave): its line breaks are shown as
// escapes too, so it can never end the line it stands in.
std::string TerminalTextInLine(std::u16string_view text);

}  // namespace corvane::cli
