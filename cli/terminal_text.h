#pragma once

// Text as the terminal shows it. Report lines end in "\r\n" whatever the platform; here each
// becomes the line end of this platform's terminals and text files, tabs are kept, and every
// other control character is written as a visible escape, so that text from a host argument
// or a name server can never move the cursor, change colours or forge a line. The result
// is wide text that always has a UTF-8 form (an unpaired surrogate is shown as U+FFFD).

#include <string>
#include <string_view>

namespace corvane::cli {

#ifdef _WIN32
inline constexpr std::u16string_view kLineEnd = u"\r\n";
#else
inline constexpr std::u16string_view kLineEnd = u"\n";
#endif

std::u16string TerminalText(std::u16string_view report);

// A piece of text inside one line (a host the user gave): its line breaks are shown as
// escapes too, so it can never end the line it stands in.
std::u16string TerminalTextInLine(std::u16string_view text);

// The program's own message in UTF-8 with "\n" line ends (usage, errors, which may quote
// an argument): each "\n" a line end, bytes that are not UTF-8 shown as U+FFFD, and the
// rest as TerminalText shows it.
std::u16string MessageText(std::string_view utf8);

}  // namespace corvane::cli
