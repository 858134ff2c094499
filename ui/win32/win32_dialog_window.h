#pragma once

// The Win32 backend of a dialog: a native dialog made from the dialog's template in
// memory, its controls reached by id. RunModal() shows it the way a program does;
// CreateModeless() makes the same window for a caller that runs its own message loop
// (the tests), which hands each message to PreTranslate() first.

#include <string>
#include <vector>

#include "platform/win32/windows_headers.h"
#include "ui/dialog.h"
#include "ui/dialog_window.h"

namespace corvane::ui {

class Win32DialogWindow final : public DialogWindow {
public:
    explicit Win32DialogWindow(CDialog& dialog);
    // Destroys a modeless window that is still there; the dialog is detached either way.
    ~Win32DialogWindow() override;
    Win32DialogWindow(const Win32DialogWindow&) = delete;
    Win32DialogWindow& operator=(const Win32DialogWindow&) = delete;

    // Runs the dialog until it ends; its result, or -1 when the window could not be made.
    int RunModal();
    // Makes the window, runs the dialog's initialisation and shows it, without a loop of
    // its own; false when the window could not be made.
    bool CreateModeless();
    // For a modeless window: true when the message was the dialog's to handle (keyboard
    // navigation, Enter, Escape), in which case the caller neither translates nor
    // dispatches it.
    bool PreTranslate(MSG& message);

    // The dialog's window and a control's, or null.
    HWND Handle() const { return m_hwnd; }
    HWND Control(int id) const;
    // Whether EndDialog has run, and with which result. A modeless window is hidden then.
    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }

    std::u16string ItemText(int id) const override;
    void SetItemText(int id, std::u16string_view text) override;
    bool ItemEnabled(int id) const override;
    void EnableItem(int id, bool enable) override;
    int ItemCheck(int id) const override;
    void SetItemCheck(int id, int state) override;
    void AddListString(int id, std::u16string_view text) override;
    void Repaint() override;
    void EndDialog(int result) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitialized(HWND hwnd);

    CDialog& m_dialog;
    std::vector<WORD> m_template;
    HWND m_hwnd = nullptr;
    HICON m_icon = nullptr;
    bool m_modal = false;
    bool m_ended = false;
    int m_result = 0;
};

}  // namespace corvane::ui
