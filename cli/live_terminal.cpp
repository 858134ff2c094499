#include "cli/live_terminal.h"

#include "cli/live_view.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/process.h"

namespace corvane::cli {

namespace {

constexpr sys::DWORD kRecordsPerRead = 64;

bool IsConsole(sys::HANDLE handle) {
    sys::DWORD mode = 0;
    return handle != nullptr && handle != sys::INVALID_HANDLE_VALUE && sys::GetConsoleMode(handle, &mode);
}

}  // namespace

bool LiveTerminal::Present() {
    return IsConsole(sys::GetStdHandle(sys::STD_INPUT_HANDLE)) && IsConsole(sys::GetStdHandle(sys::STD_OUTPUT_HANDLE));
}

LiveTerminal::~LiveTerminal() {
    Leave();
}

bool LiveTerminal::Enter() {
    m_input = sys::GetStdHandle(sys::STD_INPUT_HANDLE);
    m_output = sys::GetStdHandle(sys::STD_OUTPUT_HANDLE);
    if (!sys::GetConsoleMode(m_output, &m_savedOutput) || !sys::GetConsoleMode(m_input, &m_savedInput)) {
        return false;
    }
    if (!sys::SetConsoleMode(m_output, m_savedOutput | sys::ENABLE_PROCESSED_OUTPUT |
                                           sys::ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        return false;
    }
    m_outputSet = true;
    const sys::DWORD input = (m_savedInput & ~(sys::ENABLE_LINE_INPUT | sys::ENABLE_ECHO_INPUT)) |
                             sys::ENABLE_PROCESSED_INPUT | sys::ENABLE_WINDOW_INPUT |
                             sys::ENABLE_VIRTUAL_TERMINAL_INPUT;
    if (!sys::SetConsoleMode(m_input, input)) {
        const sys::DWORD error = sys::GetLastError();
        Leave();
        sys::SetLastError(error);
        return false;
    }
    m_inputSet = true;
    m_fullScreen = true;
    return Write(kEnterFullScreen);
}

void LiveTerminal::Leave() {
    if (m_fullScreen) {
        Write(kLeaveFullScreen);
        m_fullScreen = false;
    }
    if (m_inputSet) {
        sys::SetConsoleMode(m_input, m_savedInput);
        m_inputSet = false;
    }
    if (m_outputSet) {
        sys::SetConsoleMode(m_output, m_savedOutput);
        m_outputSet = false;
    }
}

std::optional<TerminalSize> LiveTerminal::Size() const {
    sys::CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!sys::GetConsoleScreenBufferInfo(m_output, &info)) {
        return std::nullopt;
    }
    return TerminalSize{info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
}

bool LiveTerminal::Write(const std::u16string& text) const {
    const char16_t* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        sys::DWORD written = 0;
        if (!sys::WriteConsoleW(m_output, data, static_cast<sys::DWORD>(left), &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

void LiveTerminal::TakeKeys(const std::u16string& typed, std::u16string& keys) const {
    constexpr char16_t kEscape = u'\x1b';
    for (const char16_t c : typed) {
        switch (m_escape) {
        case Escape::None:
            if (c == kEscape) {
                m_escape = Escape::Started;
            } else {
                keys.push_back(c);
            }
            break;
        case Escape::Started:
            m_escape = c == u'[' ? Escape::ControlSequence : c == u'O' ? Escape::SingleShift
                       : c == kEscape ? Escape::Started : Escape::None;
            break;
        case Escape::ControlSequence:
            if (c >= 0x40 && c <= 0x7E) {  // the final byte
                m_escape = Escape::None;
            }
            break;
        case Escape::SingleShift:
            m_escape = Escape::None;
            break;
        }
    }
}

TerminalInput LiveTerminal::Read(sys::DWORD milliseconds) const {
    TerminalInput input;
    const sys::DWORD waited = sys::WaitForSingleObject(m_input, milliseconds);
    if (waited == sys::WAIT_TIMEOUT) {
        // A sequence arrives all at once: an Escape with nothing after it was the Esc key.
        if (m_escape == Escape::Started) {
            m_escape = Escape::None;
        }
        return input;
    }
    if (waited != sys::WAIT_OBJECT_0) {
        input.gone = true;
        return input;
    }
    sys::DWORD count = 0;
    if (!sys::GetNumberOfConsoleInputEvents(m_input, &count)) {
        input.gone = true;
        return input;
    }
    std::u16string typed;
    while (count > 0) {
        sys::INPUT_RECORD records[kRecordsPerRead];
        sys::DWORD read = 0;
        if (!sys::ReadConsoleInputW(m_input, records, std::min(count, kRecordsPerRead), &read) || read == 0) {
            input.gone = true;
            return input;
        }
        for (sys::DWORD i = 0; i < read; ++i) {
            const sys::INPUT_RECORD& record = records[i];
            if (record.EventType == sys::WINDOW_BUFFER_SIZE_EVENT) {
                input.resized = true;
            } else if (record.EventType == sys::KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
                       record.Event.KeyEvent.uChar.UnicodeChar != 0) {
                typed.append(record.Event.KeyEvent.wRepeatCount > 0 ? record.Event.KeyEvent.wRepeatCount : 1,
                             record.Event.KeyEvent.uChar.UnicodeChar);
            }
        }
        count -= read;
    }
    TakeKeys(typed, input.keys);
    return input;
}

}  // namespace corvane::cli
