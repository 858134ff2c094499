#pragma once

// The terminal of `tracert --live`, through the system layer: its modes saved and set (no
// line input, no echo, Ctrl-C still a control event, size changes as input, VT sequences
// on the output), the alternate screen with the cursor hidden, keys and size changes read
// with a timeout, and everything given back as it was by Leave (the destructor calls it).

#include <optional>
#include <string>
#include <vector>

#include "sys/terminal.h"

namespace corvane::cli {

struct TerminalSize {
    int columns = 0;
    int rows = 0;
};

struct TerminalInput {
    // The characters typed, in order; the VT sequences of special keys (arrows, function
    // keys: ESC [ ... or ESC O x) and Alt with a key (ESC x) are left out, so that F1's
    // "ESC O P" is not taken for a P.
    std::u16string keys;
    bool resized = false;
    bool gone = false;  // the terminal cannot be read any more
};

class LiveTerminal {
public:
    // True when the standard input and output are both a console (a terminal).
    static bool Present();

    LiveTerminal() = default;
    ~LiveTerminal();
    LiveTerminal(const LiveTerminal&) = delete;
    LiveTerminal& operator=(const LiveTerminal&) = delete;

    // Sets the modes and enters the full screen; false with the last error set when the
    // console refuses (a console without VT processing: Windows before 10).
    bool Enter();
    // The normal screen, the cursor and the saved modes back. Safe to call twice.
    void Leave();

    std::optional<TerminalSize> Size() const;
    bool Write(const std::u16string& text) const;
    // Waits up to milliseconds for input and takes all that waits.
    TerminalInput Read(sys::DWORD milliseconds) const;

private:
    enum class Escape { None, Started, ControlSequence, SingleShift };
    void TakeKeys(const std::u16string& typed, std::u16string& keys) const;

    mutable Escape m_escape = Escape::None;  // a sequence may end in a later read
    sys::HANDLE m_input = nullptr;
    sys::HANDLE m_output = nullptr;
    sys::DWORD m_savedInput = 0;
    sys::DWORD m_savedOutput = 0;
    bool m_inputSet = false;
    bool m_outputSet = false;
    bool m_fullScreen = false;
};

}  // namespace corvane::cli
