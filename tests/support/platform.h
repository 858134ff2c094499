#pragma once

// Where a test runs, for the few cases whose expected value is the platform's own answer
// (Windows' ANSI code page is 1252, not UTF-8; its conversions put in replacement
// characters unless told to fail). Such a case table has a column per platform.

namespace corvane::testing {

#ifdef _WIN32
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif

// True when the Windows build runs under Wine, which answers a few calls otherwise than
// Windows documents; a test that expects Wine's answer says so and why.
bool UnderWine();

// The value of the platform the test runs on.
template <typename T>
T OnPlatform(T onLinux, T onWindows) {
    return kOnWindows ? onWindows : onLinux;
}

}  // namespace corvane::testing
