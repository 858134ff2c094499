#pragma once

// The program's UTF-16 text as UTF-8, for comparing it with a test's expected strings and
// for printing it in a failure. Goes through the system layer's conversion, as the program
// does; a text that does not convert comes out as "<not convertible>", which matches no
// expected string.
//
// The window tests narrow their ASCII texts unit by unit instead (tests/gui/dialog_fixture.h),
// without the system layer, whose entries they replace.

#include <string>
#include <string_view>

#include "core/text_conversion.h"

namespace corvane::testing {

inline std::string Narrow(std::u16string_view text) {
    return corvane::WideToUtf8(text).value_or("<not convertible>");
}

}  // namespace corvane::testing
