#pragma once

// The application frame around the dialogs: the application object, the modal run,
// message boxes, the clipboard, the help page and hidden commands. The backend provides
// them: the Qt backend in ui/qt/ on Linux, the Win32 one in ui/win32/ on Windows.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui {

class CDialog;

class CWinApp {
public:
    CWinApp() = default;
    virtual ~CWinApp() = default;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Runs once at start; FALSE ends the process without a message loop.
    virtual int InitInstance() = 0;
    // Runs once when the application ends, whatever InitInstance returned; its result is
    // the process's exit status.
    virtual int ExitInstance();
    // The application's name: the program's file name without its extension.
    std::u16string AppName() const;
};

// Creates the window system's application for the process and runs app.InitInstance(),
// then app.ExitInstance(), whose result it returns as the process's exit status. The
// program reads no command line: only its own name goes to the window system.
int RunApplication(CWinApp& app, const char* programPath);

// The running application's name, the caption of its message boxes.
std::u16string ApplicationName();

// For the backends: the name RunApplication gives the application, and the file name of a
// program's path without its folder and extension.
void SetApplicationName(std::u16string name);
std::u16string NameFromProgramPath(std::u16string_view path, std::u16string_view separators);

// Builds the dialog's window from its template and runs it modally.
int RunModal(CDialog& dialog);

// Runs task on the user-interface thread, after the events already queued there. Any
// thread may call it while the application runs. It needs no window: the application
// outlives every window, so a caller never has to keep a window in place (or hold a lock
// for it) while it posts, and the task itself finds out on that thread what is still there.
void PostToUiThread(std::function<void()> task);

enum class MessageIcon { None, Stop };

// A modal message box with an OK button only.
void MessageBox(std::u16string_view text, std::u16string_view caption, MessageIcon icon = MessageIcon::None);

// Puts 8-bit text on the clipboard, replacing what was there; false when the clipboard
// cannot be had.
bool SetClipboardText(const std::string& text);

// The help page about the commands and the option boxes.
void ShowHelp();

}  // namespace corvane::ui
