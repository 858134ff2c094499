// The application frame on Win32: the user-interface thread's message-only window for
// posted tasks, modal runs, message boxes, the clipboard and the help page.

#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "res/resources.h"
#include "ui/framework.h"
#include "ui/win32/win32_application.h"
#include "ui/win32/win32_dialog_window.h"

namespace corvane::ui {

namespace {

// The private message that tells the user-interface thread a task is waiting.
constexpr UINT kRunPostedTask = WM_APP + 1;
constexpr wchar_t kPostWindowClass[] = L"CorvaneUiThread";

// The tasks and the window that wakes the user-interface thread for them. The lock is held
// only to queue or take a task, never while one runs.
struct PostQueue {
    std::mutex mutex;
    HWND window = nullptr;
    std::deque<std::function<void()>> tasks;
};

PostQueue& Posts() {
    static PostQueue queue;
    return queue;
}

LRESULT CALLBACK PostWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kRunPostedTask) {
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // One message per task, so the tasks run in the order they came, each after the
    // messages queued before it.
    std::function<void()> task;
    {
        std::lock_guard lock(Posts().mutex);
        if (Posts().tasks.empty()) {
            return 0;
        }
        task = std::move(Posts().tasks.front());
        Posts().tasks.pop_front();
    }
    task();
    return 0;
}

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The module's own wide path: the narrow argument of RunApplication may not hold it.
std::u16string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return u"corvane";
        }
        if (length < path.size()) {
            return std::u16string(reinterpret_cast<const char16_t*>(path.c_str()), length);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

Win32UiThread::Win32UiThread() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &PostWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kPostWindowClass;
    ::RegisterClassExW(&windowClass);  // fails harmlessly when a second instance registers it again
    HWND window = ::CreateWindowExW(0, kPostWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    std::lock_guard lock(Posts().mutex);
    Posts().window = window;
}

Win32UiThread::~Win32UiThread() {
    std::deque<std::function<void()>> unrun;
    HWND window = nullptr;
    {
        std::lock_guard lock(Posts().mutex);
        window = Posts().window;
        Posts().window = nullptr;
        unrun.swap(Posts().tasks);
    }
    if (window != nullptr) {
        ::DestroyWindow(window);
    }
    // The tasks go with unrun, outside the lock: freeing one may free what it held.
}

bool Win32UiThread::Ready() const {
    std::lock_guard lock(Posts().mutex);
    return Posts().window != nullptr;
}

int RunApplication(CWinApp& app, const char*) {
    SetApplicationName(NameFromProgramPath(ProgramPath(), u"\\/"));
    Win32UiThread uiThread;
    // InitInstance returns FALSE after the dialog's run and after a failed start alike: in
    // neither case does a message loop follow. Only the application knows which it was.
    app.InitInstance();
    return app.ExitInstance();
}

int RunModal(CDialog& dialog) {
    Win32DialogWindow window(dialog);
    return window.RunModal();
}

void PostToUiThread(std::function<void()> task) {
    std::lock_guard lock(Posts().mutex);
    if (Posts().window == nullptr) {
        return;
    }
    Posts().tasks.push_back(std::move(task));
    if (!::PostMessageW(Posts().window, kRunPostedTask, 0, 0)) {
        // No message, no run: the task must not wait in the queue for one that never comes.
        Posts().tasks.pop_back();
    }
}

void MessageBox(std::u16string_view text, std::u16string_view caption, MessageIcon icon) {
    const std::u16string textCopy(text);
    const std::u16string captionCopy(caption);
    ::MessageBoxW(::GetActiveWindow(), Wide(textCopy), Wide(captionCopy),
                  MB_OK | (icon == MessageIcon::Stop ? MB_ICONHAND : 0));
}

// CF_TEXT in a movable global block; once handed over, the block is the clipboard's.
bool SetClipboardText(const std::string& text) {
    HWND owner = nullptr;
    {
        std::lock_guard lock(Posts().mutex);
        owner = Posts().window;
    }
    // An owner is needed: with none, EmptyClipboard leaves the clipboard without one and
    // SetClipboardData fails.
    if (owner == nullptr) {
        owner = ::GetActiveWindow();
    }
    if (!::OpenClipboard(owner)) {
        return false;
    }
    ::EmptyClipboard();
    if (HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1)) {
        if (void* bytes = ::GlobalLock(block)) {
            std::memcpy(bytes, text.c_str(), text.size() + 1);
            ::GlobalUnlock(block);
            if (::SetClipboardData(CF_TEXT, block) == nullptr) {
                ::GlobalFree(block);
            }
        } else {
            ::GlobalFree(block);
        }
    }
    ::CloseClipboard();
    return true;
}

void ShowHelp() {
    const std::u16string caption = ApplicationName() + u" help";
    const std::u16string text(res::HelpText());
    ::MessageBoxW(::GetActiveWindow(), Wide(text), Wide(caption), MB_OK | MB_ICONINFORMATION);
}

}  // namespace corvane::ui
