#include "tests/gui/qt/qt_window_driver.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "res/resources.h"
#include "ui/dialog.h"
#include "ui/dialog_template.h"
#include "ui/qt/qt_text.h"

namespace corvane::testing {

EventHook::EventHook(QObject* target, QEvent::Type type, std::function<void()> hook)
    : m_type(type)
    , m_hook(std::move(hook)) {
    target->installEventFilter(this);
}

bool EventHook::eventFilter(QObject*, QEvent* event) {
    if (event->type() == m_type) {
        m_hook();
    }
    return false;
}

QWidget* QtWindowDriver::Control(int id) const {
    return m_window ? m_window->Control(id) : nullptr;
}

bool QtWindowDriver::Open(ui::CDialog& dialog) {
    m_dialog = &dialog;
    m_window = std::make_unique<ui::QtDialogWindow>(dialog);
    m_window->Initialize();
    m_window->show();
    return QTest::qWaitForWindowExposed(m_window.get());
}

void QtWindowDriver::Close() {
    m_hooks.clear();
    m_window.reset();
    m_dialog = nullptr;
}

bool QtWindowDriver::Activate() {
    m_window->activateWindow();
    return QTest::qWaitForWindowActive(m_window.get());
}

std::u16string QtWindowDriver::Caption() const {
    return ui::FromQString(m_window->windowTitle());
}

bool QtWindowDriver::HasControl(int id) const {
    return Control(id) != nullptr;
}

void QtWindowDriver::Click(int id) {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isEnabled()) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

void QtWindowDriver::TypeHost(std::u16string_view text) {
    auto* combo = qobject_cast<QComboBox*>(Control(res::IDC_HOST));
    ASSERT_NE(combo, nullptr);
    combo->setEditText(ui::ToQString(text));
}

void QtWindowDriver::PressKey(Key key) {
    Qt::Key qtKey = Qt::Key_Return;
    switch (key) {
    case Key::Enter:
        qtKey = Qt::Key_Return;
        break;
    case Key::Escape:
        qtKey = Qt::Key_Escape;
        break;
    case Key::Tab:
        qtKey = Qt::Key_Tab;
        break;
    case Key::F1:
        qtKey = Qt::Key_F1;
        break;
    }
    QWidget* focused = m_window->focusWidget();
    QTest::keyClick(focused ? focused : m_window.get(), qtKey);
}

// The box runs its own event loop inside the key's handling; a timer, which that loop
// serves, reads it and clicks its OK button.
std::optional<ShownMessageBox> QtWindowDriver::PressKeyForMessageBox(Key key) {
    std::optional<ShownMessageBox> shown;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        watcher.stop();
        shown = ShownMessageBox{ui::FromQString(box->windowTitle()), ui::FromQString(box->text())};
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            QTest::mouseClick(ok, Qt::LeftButton);
        } else {
            box->reject();
        }
    });
    watcher.start();
    PressKey(key);
    watcher.stop();
    return shown;
}

bool QtWindowDriver::PickListEntry(int id, int index) {
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    if (combo == nullptr) {
        return false;
    }
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    if (!QTest::qWaitForWindowExposed(list->window())) {
        return false;
    }
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i) {
        QTest::keyClick(list, Qt::Key_Down);
    }
    QTest::keyClick(list, Qt::Key_Return);
    return !list->window()->isVisible();
}

void QtWindowDriver::ClickCloseBox() {
    m_window->close();
}

std::u16string QtWindowDriver::Text(int id) const {
    QWidget* widget = Control(id);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        return ui::FromQString(edit->toPlainText());
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        return ui::FromQString(combo->currentText());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return ui::FromQString(button->text());
    }
    return {};
}

bool QtWindowDriver::Enabled(int id) const {
    QWidget* widget = Control(id);
    return widget != nullptr && widget->isEnabled();
}

bool QtWindowDriver::Checked(int id) const {
    auto* box = qobject_cast<QCheckBox*>(Control(id));
    return box != nullptr && box->isChecked();
}

std::vector<std::u16string> QtWindowDriver::ListEntries(int id) const {
    std::vector<std::u16string> entries;
    if (auto* combo = qobject_cast<QComboBox*>(Control(id))) {
        for (int i = 0; i < combo->count(); ++i) {
            entries.push_back(ui::FromQString(combo->itemText(i)));
        }
    }
    return entries;
}

int QtWindowDriver::FocusedControl() const {
    for (QWidget* widget = m_window->focusWidget(); widget != nullptr; widget = widget->parentWidget()) {
        for (const ui::ControlTemplate& control : m_dialog->Template().controls) {
            if (control.id != ui::kNoControlId && Control(control.id) == widget) {
                return control.id;
            }
        }
    }
    return ui::kNoControlId;
}

bool QtWindowDriver::Visible() const {
    return m_window->isVisible();
}

int QtWindowDriver::Result() const {
    return m_window->result();
}

int QtWindowDriver::OtherVisibleWindows() const {
    int count = 0;
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        count += widget != m_window.get() && widget->isVisible() ? 1 : 0;
    }
    return count;
}

std::string QtWindowDriver::ClipboardText() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) {
        return {};
    }
    const QByteArray bytes = data->data(QStringLiteral("text/plain"));
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void QtWindowDriver::SetClipboardText(const std::string& text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

void QtWindowDriver::OnPaint(int id, std::function<void()> hook) {
    QWidget* widget = Control(id);
    ASSERT_NE(widget, nullptr);
    // A scrolling box paints in its viewport.
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        widget = edit->viewport();
    }
    m_hooks.push_back(std::make_unique<EventHook>(widget, QEvent::Paint, std::move(hook)));
}

bool QtWindowDriver::ProcessEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

void QtWindowDriver::ProcessPendingEvents() {
    QCoreApplication::processEvents();
}

void QtWindowDriver::ProcessEventsFor(std::chrono::milliseconds duration) {
    QTest::qWait(static_cast<int>(duration.count()));
}

QtWindowDriver& QtDriver(WindowDriver& driver) {
    return static_cast<QtWindowDriver&>(driver);
}

std::unique_ptr<WindowDriver> MakeWindowDriver() {
    return std::make_unique<QtWindowDriver>();
}

}  // namespace corvane::testing
