#pragma once

// UTF-16 to UTF-8 and back, the one encoder and decoder of this platform's text: the
// conversions, which refuse an unpaired surrogate or an ill-formed sequence, and the console
// and the DNS records' texts, which show either as U+FFFD.

#include <cstddef>
#include <string>

#include "sys/types.h"

namespace sys::platform {

enum class UnpairedSurrogate { Fail, Replace };

// False (with `out` incomplete) only on an unpaired surrogate under UnpairedSurrogate::Fail.
bool EncodeUtf8(LPCWSTR wide, std::size_t length, std::string& out, UnpairedSurrogate unpaired);

enum class IllFormedUtf8 { Fail, Replace };

// UTF-8 to UTF-16. An ill-formed sequence (overlong forms, encoded surrogates, code points
// above U+10FFFF, truncated sequences, stray continuation bytes) makes it return false, with
// `out` incomplete, under IllFormedUtf8::Fail; under Replace each byte that starts no
// well-formed sequence becomes U+FFFD.
bool DecodeUtf8(const unsigned char* bytes, std::size_t length, std::u16string& out, IllFormedUtf8 illFormed);

}  // namespace sys::platform
