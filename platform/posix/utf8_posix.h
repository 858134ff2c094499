#pragma once

// UTF-16 to UTF-8, the one encoder of this platform's text: the conversions, which refuse
// an unpaired surrogate, and the console, which shows it as U+FFFD.

#include <cstddef>
#include <string>

#include "sys/types.h"

namespace sys::platform {

enum class UnpairedSurrogate { Fail, Replace };

// False (with `out` incomplete) only on an unpaired surrogate under UnpairedSurrogate::Fail.
bool EncodeUtf8(LPCWSTR wide, std::size_t length, std::string& out, UnpairedSurrogate unpaired);

}  // namespace sys::platform
