#pragma once

// The console as a full-screen terminal: its input and output modes, the size of its
// window, and its input as records (keys and window size changes). With
// ENABLE_VIRTUAL_TERMINAL_PROCESSING on the output, VT sequences written with
// WriteConsoleW move the cursor, switch screens and erase (Windows 10 and later consoles,
// and every terminal on Linux). The records are laid out as the system's own.

#include "sys/console.h"
#include "sys/types.h"

namespace sys {

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);

// Input modes.
inline constexpr DWORD ENABLE_PROCESSED_INPUT = 0x0001;  // Ctrl-C is a control event, not a key
inline constexpr DWORD ENABLE_LINE_INPUT = 0x0002;       // reads wait for a whole line
inline constexpr DWORD ENABLE_ECHO_INPUT = 0x0004;       // typed text shows (line input only)
inline constexpr DWORD ENABLE_WINDOW_INPUT = 0x0008;     // size changes come as records
inline constexpr DWORD ENABLE_VIRTUAL_TERMINAL_INPUT = 0x0200;  // special keys as VT sequences

// Output modes.
inline constexpr DWORD ENABLE_PROCESSED_OUTPUT = 0x0001;
inline constexpr DWORD ENABLE_WRAP_AT_EOL_OUTPUT = 0x0002;
inline constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;

using SHORT = std::int16_t;

struct COORD {
    SHORT X;
    SHORT Y;
};

struct SMALL_RECT {
    SHORT Left;
    SHORT Top;
    SHORT Right;
    SHORT Bottom;
};

struct CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;  // the visible part: its size is the terminal's size
    COORD dwMaximumWindowSize;
};

inline constexpr WORD KEY_EVENT = 0x0001;
inline constexpr WORD WINDOW_BUFFER_SIZE_EVENT = 0x0004;

struct KEY_EVENT_RECORD {
    BOOL bKeyDown;
    WORD wRepeatCount;
    WORD wVirtualKeyCode;
    WORD wVirtualScanCode;
    union {
        WCHAR UnicodeChar;
        char AsciiChar;
    } uChar;
    DWORD dwControlKeyState;
};

struct WINDOW_BUFFER_SIZE_RECORD {
    COORD dwSize;
};

struct INPUT_RECORD {
    WORD EventType;
    union {
        KEY_EVENT_RECORD KeyEvent;
        WINDOW_BUFFER_SIZE_RECORD WindowBufferSizeEvent;
        BYTE reserved[16];  // the mouse, menu and focus records, which are not read here
    } Event;
};

// A console handle's mode is set as a whole; FALSE with ERROR_INVALID_HANDLE for a handle
// that is not a console. (GetConsoleMode is in sys/console.h.)
BOOL SetConsoleMode(HANDLE console, DWORD mode);

// The output's window: srWindow is the visible part, so its width is Right - Left + 1.
BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info);

// How many input records are waiting; does not wait.
BOOL GetNumberOfConsoleInputEvents(HANDLE console, DWORD* count);

// Takes up to length records; waits until there is at least one. Wait on the input handle
// (WaitForSingleObject, signalled while records wait) to read with a timeout.
BOOL ReadConsoleInputW(HANDLE console, INPUT_RECORD* buffer, DWORD length, DWORD* read);

}  // namespace sys
