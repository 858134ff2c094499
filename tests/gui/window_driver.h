#pragma once

// A dialog's window as a user meets it, whatever backend draws it: clicks and keys go in
// the way the window system delivers a user's, and what the controls show is read back
// from the controls themselves, never from the dialog's members. Each backend's test
// program links its own implementation (tests/gui/qt/, tests/gui/win32/), so the same test
// bodies run in the Qt window on Linux and in the native window on Windows.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::ui {
class CDialog;
}

namespace corvane::testing {

enum class Key { Enter, Escape, Tab, F1 };

// A message box as the user sees it.
struct ShownMessageBox {
    std::u16string caption;
    std::u16string text;
};

class WindowDriver {
public:
    virtual ~WindowDriver() = default;

    // Builds the dialog's window, runs its initialisation and shows it; false when the
    // window could not be made or did not come up.
    virtual bool Open(ui::CDialog& dialog) = 0;
    // Destroys the window (as the program does when it is done with it).
    virtual void Close() = 0;
    // Makes the window the active one, as the user's click on its title bar would; false
    // when it did not become active.
    virtual bool Activate() = 0;

    virtual std::u16string Caption() const = 0;
    virtual bool HasControl(int id) const = 0;

    // A user's left-button click on a button or a check box.
    virtual void Click(int id) = 0;
    // The user selects all of the host field's text and types text in its place.
    virtual void TypeHost(std::u16string_view text) = 0;
    // A key pressed and released while the control that has the focus has it.
    virtual void PressKey(Key key) = 0;
    // A key pressed that opens a modal message box: the box's caption and text, read while
    // it is up, after which the user closes it with its OK button. Nothing when no box came
    // up before the key's handling returned.
    virtual std::optional<ShownMessageBox> PressKeyForMessageBox(Key key) = 0;
    // The user opens the combo box's list, goes to entry index and takes it; false when
    // the list did not open or did not close again.
    virtual bool PickListEntry(int id, int index) = 0;
    // The close box in the title bar.
    virtual void ClickCloseBox() = 0;

    // What the control shows; a multi-line box's line breaks read as "\n", and a lone line
    // feed or carriage return that the box would not show as a break reads as "<LF>" or
    // "<CR>".
    virtual std::u16string Text(int id) const = 0;
    virtual bool Enabled(int id) const = 0;
    virtual bool Checked(int id) const = 0;
    virtual std::vector<std::u16string> ListEntries(int id) const = 0;
    // The control that has the focus, or whose part (the host field's edit) has it;
    // ui::kNoControlId when none of the dialog's has.
    virtual int FocusedControl() const = 0;

    // Whether the window is on screen, and the result its dialog ended with (0 before).
    virtual bool Visible() const = 0;
    virtual int Result() const = 0;
    // Top-level windows of this program on screen besides the dialog (a message box).
    virtual int OtherVisibleWindows() const = 0;

    // The clipboard's 8-bit text, byte for byte; empty when it holds none.
    virtual std::string ClipboardText() const = 0;
    // What another program would leave on the clipboard.
    virtual void SetClipboardText(const std::string& text) = 0;

    // Runs hook whenever the Results box paints itself, until the window closes.
    virtual void OnPaint(int id, std::function<void()> hook) = 0;

    // Handles the window system's events and the posted tasks (the workers'
    // notifications) until the condition holds or the time is up.
    virtual bool ProcessEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) = 0;
    // Handles the events already queued, and those that they cause, without waiting.
    virtual void ProcessPendingEvents() = 0;
    // Handles events for about this long, whatever happens.
    virtual void ProcessEventsFor(std::chrono::milliseconds duration) = 0;
};

// The backend's driver; each test program links exactly one.
std::unique_ptr<WindowDriver> MakeWindowDriver();

}  // namespace corvane::testing
