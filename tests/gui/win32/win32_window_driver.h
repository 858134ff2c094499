#pragma once

// The window driver on the Win32 backend: the dialog as a modeless native window on this
// thread, run by the driver's own message loop, which hands every message to the dialog's
// PreTranslate() first as the modal loop would. A user's input goes in as the window
// system delivers it: a click as the button's mouse messages, keys typed through the
// system's input (SendInput) and taken through the loop.

#include <functional>
#include <list>
#include <memory>
#include <vector>

#include "platform/win32/windows_headers.h"
#include "tests/gui/window_driver.h"
#include "ui/win32/win32_dialog_window.h"

namespace corvane::testing {

class Win32WindowDriver final : public WindowDriver {
public:
    ~Win32WindowDriver() override;

    // The window, for the checks that only the Win32 backend has.
    ui::Win32DialogWindow* Window() const { return m_window.get(); }
    HWND Handle() const { return m_window ? m_window->Handle() : nullptr; }
    HWND Control(int id) const { return m_window ? m_window->Control(id) : nullptr; }

    bool Open(ui::CDialog& dialog) override;
    void Close() override;
    bool Activate() override;
    std::u16string Caption() const override;
    bool HasControl(int id) const override;
    void Click(int id) override;
    void TypeHost(std::u16string_view text) override;
    void PressKey(Key key) override;
    std::optional<ShownMessageBox> PressKeyForMessageBox(Key key) override;
    bool PickListEntry(int id, int index) override;
    void ClickCloseBox() override;
    std::u16string Text(int id) const override;
    bool Enabled(int id) const override;
    bool Checked(int id) const override;
    std::vector<std::u16string> ListEntries(int id) const override;
    int FocusedControl() const override;
    bool Visible() const override;
    int Result() const override;
    int OtherVisibleWindows() const override;
    std::string ClipboardText() const override;
    void SetClipboardText(const std::string& text) override;
    void OnPaint(int id, std::function<void()> hook) override;
    bool ProcessEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) override;
    void ProcessPendingEvents() override;
    void ProcessEventsFor(std::chrono::milliseconds duration) override;

private:
    struct PaintHook {
        HWND control;
        std::function<void()> hook;
    };

    void Dispatch(MSG& message);
    // Types a key at the keyboard (SendInput) and takes its messages, and the characters
    // that translating them makes, through the loop; no other message is handled.
    void PressVirtualKey(UINT key);
    static LRESULT CALLBACK PaintHookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                          UINT_PTR id, DWORD_PTR data);

    std::unique_ptr<ui::Win32DialogWindow> m_window;
    // A list: each hook's address is the subclass's data, so it must not move.
    std::list<PaintHook> m_paintHooks;
};

// The driver of the fixture's window; the Windows program's fixtures make only this kind.
Win32WindowDriver& Win32Driver(WindowDriver& driver);

}  // namespace corvane::testing
