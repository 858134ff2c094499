#pragma once

// The message text of an error code, in the two forms the reports use.

#include <string>

#include "sys/types.h"

namespace corvane {

// The size of the caller's buffer for the single-line form, terminator included.
inline constexpr sys::DWORD kMessageBufferUnits = 1024;

// Shown where the message table has no text for a code, so that a line never carries a
// stale or unset text.
inline constexpr char16_t kNoMessageText[] = u"No description is available for this code.";

// The single line, without a line break.
std::u16string SystemMessageLine(sys::DWORD code);

// The allocated form, which ends in "\r\n".
std::u16string SystemMessageWithBreak(sys::DWORD code);

// The text with one final "\r\n" (or a lone "\n") taken off.
std::u16string WithoutFinalLineBreak(std::u16string text);

}  // namespace corvane
