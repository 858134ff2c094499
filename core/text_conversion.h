#pragma once

// Conversions between wide text and UTF-8 for the program's edges (the command line, the
// terminal, JSON), and the one way a control character is shown there.
//
// The strict conversions give no text and the error code for undecodable input; the
// lenient ones always give text, with U+FFFD for what has no form on the other side.

#include <optional>
#include <string>
#include <string_view>

#include "sys/types.h"

namespace corvane {

struct ConversionError {
    sys::DWORD code = 0;
};

std::optional<std::u16string> Utf8ToWide(std::string_view utf8, ConversionError* error = nullptr);
std::optional<std::string> WideToUtf8(std::u16string_view wide, ConversionError* error = nullptr);

inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Each unpaired surrogate (which has no UTF-8 form) becomes U+FFFD; pairs stay.
std::u16string WithPairedSurrogates(std::u16string_view wide);
// UTF-8 for any wide text, an unpaired surrogate as U+FFFD.
std::string WideToUtf8Lenient(std::u16string_view wide);
// Wide text for any bytes: a byte that does not start or continue a valid sequence stands
// for one U+FFFD.
std::u16string Utf8ToWideLenient(std::string_view utf8);

// The characters that move a terminal's cursor, change its state or forge a line: C0, DEL,
// C1 and the Unicode line and paragraph separators. Tab is one too; callers keep it.
bool IsControlCharacter(char16_t unit);

// How an escaped control character is written: for a terminal "\x1B" (or "\u2028" above
// U+00FF), readable and inert; in JSON text "\u001b", which a JSON reader turns back into
// the character.
enum class EscapeForm { Terminal, Json };

// The text with every control character but tab escaped in the form given and every
// unpaired surrogate as U+FFFD, so that it shows as it is and always has a UTF-8 form.
// Line breaks are escaped too: a caller that keeps them passes the text between them.
std::u16string EscapeControlCharacters(std::u16string_view text, EscapeForm form);

}  // namespace corvane
