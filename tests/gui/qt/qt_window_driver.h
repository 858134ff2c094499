#pragma once

// The window driver on the Qt backend: the dialog in a QtDialogWindow on the platform the
// process runs on (offscreen in the tests), driven through QTest.

#include <QEvent>
#include <QObject>

#include <functional>
#include <memory>
#include <vector>

#include "tests/gui/window_driver.h"
#include "ui/qt/qt_dialog_window.h"

namespace corvane::testing {

// Calls a hook for every event of one kind that reaches an object, before the object
// handles it.
class EventHook : public QObject {
public:
    EventHook(QObject* target, QEvent::Type type, std::function<void()> hook);

protected:
    bool eventFilter(QObject*, QEvent* event) override;

private:
    QEvent::Type m_type;
    std::function<void()> m_hook;
};

class QtWindowDriver final : public WindowDriver {
public:
    // The window, for the checks that only the Qt backend has (accessibility, geometry).
    ui::QtDialogWindow* Window() const { return m_window.get(); }
    QWidget* Control(int id) const;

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
    ui::CDialog* m_dialog = nullptr;
    std::unique_ptr<ui::QtDialogWindow> m_window;
    std::vector<std::unique_ptr<EventHook>> m_hooks;
};

// The driver of the fixture's window; the Qt program's fixtures make only this kind.
QtWindowDriver& QtDriver(WindowDriver& driver);

}  // namespace corvane::testing
