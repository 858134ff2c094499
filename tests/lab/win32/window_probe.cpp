// Reads a running program's top-level window back for the Windows lab tests: finds the
// window by its caption and prints, one line per item asked for, a control's state and
// text or the clipboard's text. It only reads; the tests give the window its input as a
// person would, through real X events (xdotool) that Wine's X11 driver turns into
// keyboard and mouse input.
//
//   window_probe.exe CAPTION [ITEM...]
//
// ITEM is
//   window      "window enabled=E visible=V rect=L,T,R,B text=TEXT"  (the window itself)
//   ID          "control ID enabled=E visible=V rect=L,T,R,B text=TEXT", or "control ID
//               missing" when the window has no such child, or "control ID busy" when the
//               window's thread did not answer in time (it is busy in a synchronous
//               command; the caller asks again)
//   clipboard   "clipboard text=TEXT" (CF_TEXT, the bytes as they are), or "clipboard none"
//   children    "child ID CLASS" for each direct child window, for a failure's message
//
// E and V are 0 or 1, the rectangle is in screen coordinates (the X screen's, as Wine
// maps them without a virtual desktop), TEXT is UTF-8 on one line with backslash, CR, LF
// and other control characters escaped (\\, \r, \n, \xHH). With no window of that
// caption it prints "no window" and exits with 2; a usage error exits with 64.
//
// A test tool for the Windows build tree only. It links nothing of the program and sees no
// sys/ header, so it takes the Windows headers as they are, macros and all.

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// A synchronous command keeps the window's thread from answering; the caller polls.
constexpr unsigned kAnswerTimeoutMs = 1000;

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                            nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                              nullptr);
    }
    return out;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20 || byte == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// The control's text through WM_GETTEXT, which the system carries across processes; false
// when the window's thread did not answer in time.
bool TextOf(::HWND window, std::wstring* text) {
    ::DWORD_PTR length = 0;
    if (::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &length) == 0) {
        return false;
    }
    std::vector<wchar_t> buffer(length + 1, L'\0');
    ::DWORD_PTR copied = 0;
    if (::SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<::LPARAM>(buffer.data()),
                              SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &copied) == 0) {
        return false;
    }
    text->assign(buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1);
    return true;
}

std::string State(::HWND window) {
    ::RECT rect{};
    ::GetWindowRect(window, &rect);
    return "enabled=" + std::to_string(::IsWindowEnabled(window) ? 1 : 0) +
           " visible=" + std::to_string(::IsWindowVisible(window) ? 1 : 0) + " rect=" + std::to_string(rect.left) +
           "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

std::string ControlLine(::HWND dialog, int id) {
    const std::string head = "control " + std::to_string(id);
    ::HWND control = ::GetDlgItem(dialog, id);
    if (control == nullptr) return head + " missing";
    std::wstring text;
    if (!TextOf(control, &text)) return head + " busy";
    return head + " " + State(control) + " text=" + Escaped(Utf8(text));
}

std::string WindowLine(::HWND window) {
    std::wstring text;
    if (!TextOf(window, &text)) return "window busy";
    return "window " + State(window) + " text=" + Escaped(Utf8(text));
}

// The clipboard may be open in another program for a moment: a few tries.
std::string ClipboardLine() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (::OpenClipboard(nullptr)) {
            std::string line = "clipboard none";
            if (::HANDLE data = ::GetClipboardData(CF_TEXT)) {
                if (const auto* bytes = static_cast<const char*>(::GlobalLock(data))) {
                    line = "clipboard text=" + Escaped(bytes);
                    ::GlobalUnlock(data);
                }
            }
            ::CloseClipboard();
            return line;
        }
        ::Sleep(50);
    }
    return "clipboard busy";
}

BOOL CALLBACK AddChild(::HWND child, ::LPARAM lines) {
    auto* out = reinterpret_cast<std::string*>(lines);
    if (::GetParent(child) != ::GetAncestor(child, GA_ROOT)) return TRUE;  // a grandchild
    wchar_t name[256] = {};
    ::GetClassNameW(child, name, 256);
    *out += "child " + std::to_string(::GetDlgCtrlID(child)) + " " + Utf8(name) + "\n";
    return TRUE;
}

std::string ChildLines(::HWND window) {
    std::string lines;
    ::EnumChildWindows(window, AddChild, reinterpret_cast<::LPARAM>(&lines));
    return lines;
}

void Print(const std::string& text) {
    ::HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    ::DWORD written = 0;
    ::WriteFile(out, text.data(), static_cast<::DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        Print("usage: window_probe.exe CAPTION [window|clipboard|children|ID...]\n");
        return 64;
    }
    ::HWND window = ::FindWindowW(nullptr, argv[1]);
    if (window == nullptr) {
        Print("no window\n");
        return 2;
    }
    std::string out;
    for (int i = 2; i < argc; ++i) {
        const std::wstring item = argv[i];
        if (item == L"window") {
            out += WindowLine(window) + "\n";
        } else if (item == L"children") {
            out += ChildLines(window);
        } else if (item == L"clipboard") {
            out += ClipboardLine() + "\n";
        } else {
            wchar_t* end = nullptr;
            const long id = std::wcstol(item.c_str(), &end, 10);
            if (item.empty() || end == nullptr || *end != L'\0') {
                Print("unknown item: " + Utf8(item) + "\n");
                return 64;
            }
            out += ControlLine(window, static_cast<int>(id)) + "\n";
        }
    }
    Print(out);
    return 0;
}
