#include "tests/gui/win32/win32_window_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <optional>

#include "res/resources.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"

namespace corvane::testing {

namespace {

constexpr UINT_PTR kPaintHookId = 1;

std::u16string WindowText(HWND window) {
    const int length = window ? ::GetWindowTextLengthW(window) : 0;
    if (length <= 0) {
        return {};
    }
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = ::GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

// A control shows "\r\n" as a line break and nothing else: a lone "\n" or "\r" would show
// as a mark within the line, so it reads as one here.
std::u16string AsShown(std::u16string_view text) {
    std::u16string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            shown += u'\n';
            ++i;
        } else if (text[i] == u'\r') {
            shown += u"<CR>";
        } else if (text[i] == u'\n') {
            shown += u"<LF>";
        } else {
            shown += text[i];
        }
    }
    return shown;
}

HWND ComboEdit(HWND combo) {
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    return combo && ::GetComboBoxInfo(combo, &info) ? info.hwndItem : nullptr;
}

struct OtherWindows {
    HWND dialog;
    int count;
};

BOOL CALLBACK CountOtherWindow(HWND window, LPARAM data) {
    auto* windows = reinterpret_cast<OtherWindows*>(data);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId() && window != windows->dialog && ::IsWindowVisible(window)) {
        ++windows->count;
    }
    return 1;
}

// The message box that a key opened, watched from a thread timer: the box's own modal loop
// dispatches the timer's messages while it is up.
struct MessageBoxWatch {
    HWND dialog = nullptr;
    UINT_PTR timer = 0;
    std::optional<ShownMessageBox> shown;
};
MessageBoxWatch* g_watch = nullptr;

BOOL CALLBACK FindMessageBox(HWND window, LPARAM data) {
    auto* found = reinterpret_cast<HWND*>(data);
    wchar_t className[16]{};
    ::GetClassNameW(window, className, 16);
    if (window != g_watch->dialog && ::IsWindowVisible(window) && std::wcscmp(className, L"#32770") == 0) {
        *found = window;
        return 0;
    }
    return 1;
}

// The box's text is its longest static text; its other statics (the icon) have none.
BOOL CALLBACK FindLongestStatic(HWND window, LPARAM data) {
    auto* text = reinterpret_cast<std::u16string*>(data);
    wchar_t className[16]{};
    ::GetClassNameW(window, className, 16);
    if (::lstrcmpiW(className, L"Static") == 0) {
        std::u16string candidate = WindowText(window);
        if (candidate.size() > text->size()) {
            *text = std::move(candidate);
        }
    }
    return 1;
}

void CALLBACK WatchForMessageBox(HWND, UINT, UINT_PTR, DWORD) {
    if (g_watch == nullptr || g_watch->shown) {
        return;
    }
    HWND box = nullptr;
    ::EnumThreadWindows(::GetCurrentThreadId(), &FindMessageBox, reinterpret_cast<LPARAM>(&box));
    if (box == nullptr) {
        return;
    }
    ShownMessageBox shown{WindowText(box), {}};
    ::EnumChildWindows(box, &FindLongestStatic, reinterpret_cast<LPARAM>(&shown.text));
    g_watch->shown = std::move(shown);
    ::KillTimer(nullptr, g_watch->timer);
    // Its OK button, clicked.
    if (HWND ok = ::GetDlgItem(box, IDOK)) {
        ::SendMessageW(ok, BM_CLICK, 0, 0);
    } else {
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
}

}  // namespace

Win32WindowDriver::~Win32WindowDriver() {
    Close();
}

bool Win32WindowDriver::Open(ui::CDialog& dialog) {
    m_window = std::make_unique<ui::Win32DialogWindow>(dialog);
    if (!m_window->CreateModeless()) {
        return false;
    }
    ProcessPendingEvents();
    return ::IsWindowVisible(Handle()) != 0;
}

void Win32WindowDriver::Close() {
    for (const PaintHook& hook : m_paintHooks) {
        ::RemoveWindowSubclass(hook.control, &PaintHookProc, kPaintHookId);
    }
    m_paintHooks.clear();
    m_window.reset();
}

bool Win32WindowDriver::Activate() {
    ::SetForegroundWindow(Handle());
    ::SetActiveWindow(Handle());
    ProcessPendingEvents();
    return ::GetActiveWindow() == Handle();
}

std::u16string Win32WindowDriver::Caption() const {
    return WindowText(Handle());
}

bool Win32WindowDriver::HasControl(int id) const {
    return Control(id) != nullptr;
}

// The button's own mouse messages: BM_CLICK presses and releases the left button inside
// it, which takes the focus, toggles a check box and notifies the dialog, as a click does.
void Win32WindowDriver::Click(int id) {
    HWND button = Control(id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(::IsWindowEnabled(button)) << id;
    ::SendMessageW(button, BM_CLICK, 0, 0);
}

// The characters as the field's edit gets them from the keyboard, which makes it tell the
// combo box, and the combo box the dialog, that the text changed.
void Win32WindowDriver::TypeHost(std::u16string_view text) {
    HWND edit = ComboEdit(Control(res::IDC_HOST));
    ASSERT_NE(edit, nullptr);
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    if (text.empty()) {
        ::SendMessageW(edit, WM_CHAR, VK_BACK, 1);
    }
    for (char16_t unit : text) {
        ::SendMessageW(edit, WM_CHAR, unit, 1);
    }
}

void Win32WindowDriver::PressVirtualKey(UINT key) {
    // A key typed at the keyboard reaches the window in the foreground.
    if (::GetForegroundWindow() != Handle()) {
        ::SetForegroundWindow(Handle());
    }
    INPUT strokes[2]{};
    strokes[0].type = INPUT_KEYBOARD;
    strokes[0].ki.wVk = static_cast<WORD>(key);
    strokes[1] = strokes[0];
    strokes[1].ki.dwFlags = KEYEVENTF_KEYUP;
    if (::GetForegroundWindow() == Handle() && ::SendInput(2, strokes, sizeof(INPUT)) == 2) {
        // The system has queued both strokes for this thread by now: take them, and the
        // characters that translating them makes, through the loop.
        MSG queued;
        while (::PeekMessageW(&queued, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
            Dispatch(queued);
        }
        return;
    }
    // Without the system's input (no foreground window to type into), the same messages
    // are posted to the focused control, as the system would have queued them there.
    const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    auto post = [&](UINT message, LPARAM flags) {
        HWND target = ::GetFocus() ? ::GetFocus() : Handle();
        if (target == nullptr) {
            return;
        }
        ::PostMessageW(target, message, key, 1 | scan | flags);
        MSG queued;
        while (::PeekMessageW(&queued, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
            Dispatch(queued);
        }
    };
    post(WM_KEYDOWN, 0);
    // The release goes where the focus is by then, as a real key's does.
    post(WM_KEYUP, static_cast<LPARAM>(0xC0000000u));
}

void Win32WindowDriver::PressKey(Key key) {
    switch (key) {
    case Key::Enter:
        PressVirtualKey(VK_RETURN);
        break;
    case Key::Escape:
        PressVirtualKey(VK_ESCAPE);
        break;
    case Key::Tab:
        PressVirtualKey(VK_TAB);
        break;
    case Key::F1:
        PressVirtualKey(VK_F1);
        break;
    }
}

std::optional<ShownMessageBox> Win32WindowDriver::PressKeyForMessageBox(Key key) {
    MessageBoxWatch watch;
    watch.dialog = Handle();
    g_watch = &watch;
    watch.timer = ::SetTimer(nullptr, 0, 10, &WatchForMessageBox);
    PressKey(key);
    // F1 reaches the dialog as WM_HELP by way of a message that the control's default
    // handling of the key posts (WM_KEYF1): the loop takes it like any other.
    ProcessPendingEvents();
    ::KillTimer(nullptr, watch.timer);
    g_watch = nullptr;
    return watch.shown;
}

// The user clicks into the field, opens the list with F4, walks to the entry with the
// arrow keys and takes it with Enter.
bool Win32WindowDriver::PickListEntry(int id, int index) {
    HWND combo = Control(id);
    HWND edit = ComboEdit(combo);
    if (edit == nullptr) {
        return false;
    }
    ::SetFocus(edit);
    PressVirtualKey(VK_F4);
    if (!::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0)) {
        return false;
    }
    const int count = static_cast<int>(::SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int step = 0; step <= count; ++step) {
        const int current = static_cast<int>(::SendMessageW(combo, CB_GETCURSEL, 0, 0));
        if (current == index) {
            break;
        }
        PressVirtualKey(current < 0 || current < index ? VK_DOWN : VK_UP);
    }
    PressVirtualKey(VK_RETURN);
    return !::SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0);
}

// What a click on the close box makes of it: the system command, which the dialog manager
// turns into a Cancel that it posts to the dialog. The dialog's own messages are handled
// (the workers' notifications, posted elsewhere, are not), as the click's own are by the
// time a user's click has had its effect.
void Win32WindowDriver::ClickCloseBox() {
    HWND dialog = Handle();
    ::SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    MSG queued;
    while (::PeekMessageW(&queued, dialog, 0, 0, PM_REMOVE)) {
        Dispatch(queued);
    }
}

std::u16string Win32WindowDriver::Text(int id) const {
    return AsShown(WindowText(Control(id)));
}

bool Win32WindowDriver::Enabled(int id) const {
    HWND control = Control(id);
    return control != nullptr && ::IsWindowEnabled(control);
}

bool Win32WindowDriver::Checked(int id) const {
    HWND control = Control(id);
    return control != nullptr && ::SendMessageW(control, BM_GETCHECK, 0, 0) == ui::BST_CHECKED;
}

std::vector<std::u16string> Win32WindowDriver::ListEntries(int id) const {
    std::vector<std::u16string> entries;
    HWND combo = Control(id);
    const LRESULT count = combo ? ::SendMessageW(combo, CB_GETCOUNT, 0, 0) : 0;
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        std::u16string entry(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, u'\0');
        const LRESULT copied =
            ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry.data()));
        entry.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
        entries.push_back(entry);
    }
    return entries;
}

int Win32WindowDriver::FocusedControl() const {
    HWND dialog = Handle();
    HWND window = ::GetFocus();
    while (window != nullptr && ::GetParent(window) != dialog) {
        window = ::GetParent(window);
    }
    return window != nullptr ? ::GetDlgCtrlID(window) : ui::kNoControlId;
}

bool Win32WindowDriver::Visible() const {
    return Handle() != nullptr && ::IsWindowVisible(Handle());
}

int Win32WindowDriver::Result() const {
    return m_window && m_window->Ended() ? m_window->Result() : 0;
}

int Win32WindowDriver::OtherVisibleWindows() const {
    OtherWindows windows{Handle(), 0};
    ::EnumWindows(&CountOtherWindow, reinterpret_cast<LPARAM>(&windows));
    return windows.count;
}

std::string Win32WindowDriver::ClipboardText() const {
    if (!::OpenClipboard(nullptr)) {
        ADD_FAILURE() << "the clipboard could not be opened: " << ::GetLastError();
        return {};
    }
    std::string text;
    if (HANDLE data = ::GetClipboardData(CF_TEXT)) {
        if (const auto* bytes = static_cast<const char*>(::GlobalLock(data))) {
            text.assign(bytes, ::strnlen(bytes, ::GlobalSize(data)));
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

void Win32WindowDriver::SetClipboardText(const std::string& text) {
    ASSERT_TRUE(::OpenClipboard(nullptr)) << ::GetLastError();
    ::EmptyClipboard();
    HGLOBAL data = ::GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (data != nullptr) {
        auto* bytes = static_cast<char*>(::GlobalLock(data));
        std::memcpy(bytes, text.c_str(), text.size() + 1);
        ::GlobalUnlock(data);
        if (!::SetClipboardData(CF_TEXT, data)) {
            ::GlobalFree(data);
            data = nullptr;
        }
    }
    ::CloseClipboard();
    ASSERT_NE(data, nullptr) << ::GetLastError();
}

LRESULT CALLBACK Win32WindowDriver::PaintHookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                  DWORD_PTR data) {
    if (message == WM_PAINT) {
        reinterpret_cast<PaintHook*>(data)->hook();
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

void Win32WindowDriver::OnPaint(int id, std::function<void()> hook) {
    HWND control = Control(id);
    ASSERT_NE(control, nullptr);
    PaintHook& added = m_paintHooks.emplace_back(PaintHook{control, std::move(hook)});
    ASSERT_TRUE(::SetWindowSubclass(control, &PaintHookProc, kPaintHookId, reinterpret_cast<DWORD_PTR>(&added)));
}

void Win32WindowDriver::Dispatch(MSG& message) {
    if (m_window && m_window->Handle() && m_window->PreTranslate(message)) {
        return;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
}

void Win32WindowDriver::ProcessPendingEvents() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message != WM_QUIT) {
            Dispatch(message);
        }
    }
}

bool Win32WindowDriver::ProcessEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        const auto now = std::chrono::steady_clock::now();
        if (now > deadline) {
            return false;
        }
        // A condition may turn on another thread's work that posts nothing: look again
        // after a short wait even when no message comes.
        const auto wait = std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(5));
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(wait.count()), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
        ProcessPendingEvents();
    }
    return true;
}

void Win32WindowDriver::ProcessEventsFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    ProcessPendingEvents();
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(wait.count()) + 1, QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
        ProcessPendingEvents();
    }
}

Win32WindowDriver& Win32Driver(WindowDriver& driver) {
    return static_cast<Win32WindowDriver&>(driver);
}

std::unique_ptr<WindowDriver> MakeWindowDriver() {
    return std::make_unique<Win32WindowDriver>();
}

}  // namespace corvane::testing
