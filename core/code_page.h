#pragma once

namespace corvane {

// The 8-bit code page for handing wide text to the socket functions and the clipboard:
// the thread's ANSI code page on systems of the NT family from major version 5 on, the
// ANSI code page before. Chosen once per process, on first use.
unsigned ConversionCodePage();

}  // namespace corvane
