#pragma once

// Whole-text conversions between wide text and UTF-8 for the program's edges (the
// command line, the terminal). Undecodable input gives no text and the error code.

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

}  // namespace corvane
