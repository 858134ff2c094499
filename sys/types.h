#pragma once

// The basic value types of the system interface, with the sizes the program relies on.
// Wide text is UTF-16 on every platform: char16_t here, WCHAR on the Windows build.

#include <cstdint>
#include <string>
#include <string_view>

namespace sys {

using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using HANDLE = void*;
using HLOCAL = void*;

// What a call that opens a handle gives on failure (it is not null).
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;

union LARGE_INTEGER {
    LONGLONG QuadPart;
};

using WString = std::u16string;
using WStringView = std::u16string_view;

}  // namespace sys
