#include "ui/win32/win32_dialog_window.h"

#include "res/resources.h"
#include "sys/process.h"
#include "ui/sorted_list.h"
#include "ui/win32/dialog_template_win32.h"

namespace corvane::ui {

namespace {

// What a dialog procedure answers: whether it handled the message.
constexpr INT_PTR kHandled = 1;
constexpr INT_PTR kNotHandled = 0;

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string WindowText(HWND window) {
    if (window == nullptr) {
        return {};
    }
    const int length = ::GetWindowTextLengthW(window);
    if (length <= 0) {
        return {};
    }
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = ::GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
    text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return text;
}

bool IsComboBox(HWND window) {
    wchar_t name[16]{};
    return window != nullptr && ::GetClassNameW(window, name, 16) > 0 && ::lstrcmpiW(name, L"ComboBox") == 0;
}

// Places the window in the middle of the work area of the monitor it is on.
void CentreInWorkArea(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT area{};
    if (::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
        area = monitor.rcWork;
    } else if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) {
        return;
    }
    RECT frame{};
    if (!::GetWindowRect(window, &frame)) {
        return;
    }
    const LONG width = frame.right - frame.left;
    const LONG height = frame.bottom - frame.top;
    const LONG x = area.left + (area.right - area.left - width) / 2;
    const LONG y = area.top + (area.bottom - area.top - height) / 2;
    ::SetWindowPos(window, nullptr, x < area.left ? area.left : x, y < area.top ? area.top : y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HICON LoadAppIcon(int metricX, int metricY) {
    return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(res::IDR_MAINFRAME),
                                           IMAGE_ICON, ::GetSystemMetrics(metricX), ::GetSystemMetrics(metricY),
                                           LR_DEFAULTCOLOR | LR_SHARED));
}

}  // namespace

Win32DialogWindow::Win32DialogWindow(CDialog& dialog)
    : m_dialog(dialog)
    , m_template(BuildDialogTemplate(dialog.Template())) {
}

Win32DialogWindow::~Win32DialogWindow() {
    if (m_hwnd != nullptr && !m_modal) {
        ::DestroyWindow(m_hwnd);
    }
    m_dialog.AttachWindow(nullptr);
}

int Win32DialogWindow::RunModal() {
    m_modal = true;
    const INT_PTR result = ::DialogBoxIndirectParamW(
        ::GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(m_template.data()), nullptr,
        &Win32DialogWindow::DialogProc, reinterpret_cast<LPARAM>(this));
    return static_cast<int>(result);
}

bool Win32DialogWindow::CreateModeless() {
    m_modal = false;
    HWND window = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                               reinterpret_cast<const DLGTEMPLATE*>(m_template.data()), nullptr,
                                               &Win32DialogWindow::DialogProc, reinterpret_cast<LPARAM>(this));
    return window != nullptr;
}

bool Win32DialogWindow::PreTranslate(MSG& message) {
    return m_hwnd != nullptr && !m_ended && ::IsDialogMessageW(m_hwnd, &message);
}

HWND Win32DialogWindow::Control(int id) const {
    return m_hwnd ? ::GetDlgItem(m_hwnd, id) : nullptr;
}

INT_PTR CALLBACK Win32DialogWindow::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<Win32DialogWindow*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->OnInitialized(hwnd);
        // TRUE: the dialog manager gives the focus to the first tab stop.
        return self->m_dialog.OnInitDialog() ? kHandled : kNotHandled;
    }
    auto* self = reinterpret_cast<Win32DialogWindow*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr) {
        return kNotHandled;
    }
    return self->HandleMessage(message, wParam, lParam);
}

void Win32DialogWindow::OnInitialized(HWND hwnd) {
    m_hwnd = hwnd;
    m_ended = false;
    m_dialog.AttachWindow(this);
    // The same picture as big and small icon, each loaded at the size the system shows.
    m_icon = LoadAppIcon(SM_CXICON, SM_CYICON);
    if (HICON big = m_icon) {
        ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    }
    if (HICON small = LoadAppIcon(SM_CXSMICON, SM_CYSMICON)) {
        ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    }
    CentreInWorkArea(hwnd);
}

INT_PTR Win32DialogWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) != BN_CLICKED) {
            return kNotHandled;
        }
        // A click, or Enter and Escape as the dialog manager turns them into commands. The
        // combo box and the edit send other notification codes.
        if (id == IDCANCEL) {
            m_dialog.OnCancel();
        } else if (!m_dialog.OnCommand(id) && id == IDOK) {
            m_dialog.OnOK();
        }
        return kHandled;
    }
    case WM_HELP:
        m_dialog.OnHelp();
        return kHandled;
    case WM_PAINT:
        if (::IsIconic(m_hwnd) && m_icon != nullptr) {
            PAINTSTRUCT paint{};
            HDC context = ::BeginPaint(m_hwnd, &paint);
            ::SendMessageW(m_hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
            RECT client{};
            ::GetClientRect(m_hwnd, &client);
            const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
            const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
            ::DrawIcon(context, x, y, m_icon);
            ::EndPaint(m_hwnd, &paint);
            return kHandled;
        }
        return kNotHandled;
    case WM_QUERYDRAGICON:
        // One of the few messages whose answer a dialog procedure returns directly.
        return reinterpret_cast<INT_PTR>(m_icon);
    case WM_DESTROY:
        // The dialog lets go of the window here, while its controls still exist, so that
        // nothing it does later reaches a window that is gone.
        m_dialog.AttachWindow(nullptr);
        ::SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
        m_hwnd = nullptr;
        return kNotHandled;
    default:
        return kNotHandled;
    }
}

std::u16string Win32DialogWindow::ItemText(int id) const {
    return WindowText(Control(id));
}

void Win32DialogWindow::SetItemText(int id, std::u16string_view text) {
    if (HWND control = Control(id)) {
        const std::u16string copy(text);
        ::SetWindowTextW(control, Wide(copy));
    }
}

bool Win32DialogWindow::ItemEnabled(int id) const {
    HWND control = Control(id);
    return control != nullptr && ::IsWindowEnabled(control);
}

void Win32DialogWindow::EnableItem(int id, bool enable) {
    if (HWND control = Control(id)) {
        ::EnableWindow(control, enable);
    }
}

int Win32DialogWindow::ItemCheck(int id) const {
    HWND control = Control(id);
    return control ? static_cast<int>(::SendMessageW(control, BM_GETCHECK, 0, 0)) : BST_UNCHECKED;
}

void Win32DialogWindow::SetItemCheck(int id, int state) {
    if (HWND control = Control(id)) {
        ::SendMessageW(control, BM_SETCHECK, static_cast<WPARAM>(state), 0);
    }
}

// The list keeps the order of ui/sorted_list.h, the same as in every backend, rather than
// the combo box's own sorting: CB_INSERTSTRING puts the text where that order says.
void Win32DialogWindow::AddListString(int id, std::u16string_view text) {
    HWND control = Control(id);
    if (!IsComboBox(control)) {
        return;
    }
    std::vector<std::u16string> entries;
    const LRESULT count = ::SendMessageW(control, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = ::SendMessageW(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        std::u16string entry(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, u'\0');
        const LRESULT copied = ::SendMessageW(control, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                              reinterpret_cast<LPARAM>(entry.data()));
        entry.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
        entries.push_back(std::move(entry));
    }
    const std::u16string copy(text);
    ::SendMessageW(control, CB_INSERTSTRING, static_cast<WPARAM>(SortedInsertPosition(entries, text)),
                   reinterpret_cast<LPARAM>(Wide(copy)));
}

void Win32DialogWindow::Repaint() {
    if (m_hwnd != nullptr) {
        // The dialog and every control paint now, before the handler goes on.
        ::RedrawWindow(m_hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }
}

void Win32DialogWindow::EndDialog(int result) {
    m_ended = true;
    m_result = result;
    if (m_hwnd == nullptr) {
        return;
    }
    if (m_modal) {
        ::EndDialog(m_hwnd, result);
    } else {
        ::ShowWindow(m_hwnd, sys::SW_HIDE);
    }
}

}  // namespace corvane::ui
