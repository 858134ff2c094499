#pragma once

// Reduces what the user typed or pasted (a bare name, an address, a whole URL) to the
// part that names the host: everything after the first "://", before the first "/", with
// white space trimmed at both ends. Nothing else (case, port, user part, brackets) is
// touched, and applying it to its own result changes nothing.

#include <string>

namespace corvane {

// White space for the trims: tab, line feed, vertical tab, form feed, carriage return,
// blank and no-break space below U+0100, exactly; from U+0100 up the code units with the
// Unicode White_Space property.
bool IsHostWhiteSpace(char16_t unit);

void NormalizeHostName(std::u16string& host);

}  // namespace corvane
