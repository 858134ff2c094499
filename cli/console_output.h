#pragma once

// Where corvane-cli's text goes: the standard output or error stream. A stream that is a
// console gets the wide text itself, so a host in any script shows as typed whatever the
// console's code page; a stream redirected to a file or a pipe gets the text as UTF-8.

#include <string_view>

namespace corvane::cli {

enum class Stream { Output, Error };

// Writes text that is ready to show (TerminalText, MessageText); false when the stream is
// missing or a write failed, which the caller can do nothing about but leave.
bool Print(Stream stream, std::u16string_view shown);

// The program's own message, in UTF-8 with "\n" line ends (see MessageText).
bool PrintMessage(Stream stream, std::string_view utf8);

}  // namespace corvane::cli
