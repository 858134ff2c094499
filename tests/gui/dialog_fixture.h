#pragma once

// The main dialog in a real Qt window on the offscreen platform, driven as a user would:
// clicks, keys, and reading what the controls show.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/corvane_dlg.h"
#include "res/resources.h"
#include "sys/winsock.h"
#include "ui/qt/qt_dialog_window.h"
#include "ui/qt/qt_text.h"

namespace corvane::testing {

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sys::WSADATA data{};
        ASSERT_EQ(sys::WSAStartup(0x0101, &data), 0);
        OpenDialog();
    }

    void TearDown() override {
        CloseDialog();
        sys::WSACleanup();
    }

    void OpenDialog() {
        m_dialog = std::make_unique<CCorvaneDlg>();
        m_window = std::make_unique<ui::QtDialogWindow>(*m_dialog);
        m_window->Initialize();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void CloseDialog() {
        if (m_window) {
            m_window.reset();
            EXPECT_TRUE(m_dialog->EndWorkers(std::chrono::seconds(5)));
            m_dialog.reset();
        }
    }

    QWidget* Control(int id) const { return m_window->Control(id); }

    void Click(int id) {
        auto* button = qobject_cast<QAbstractButton*>(Control(id));
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::string Text(int id) const {
        auto text = ui::FromQString([&] {
            QWidget* widget = Control(id);
            if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
                return edit->toPlainText();
            }
            if (auto* combo = qobject_cast<QComboBox*>(widget)) {
                return combo->currentText();
            }
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                return button->text();
            }
            return QString();
        }());
        return std::string(text.begin(), text.end());  // the tests' texts are ASCII
    }

    bool Enabled(int id) const { return Control(id)->isEnabled(); }
    bool Checked(int id) const { return qobject_cast<QCheckBox*>(Control(id))->isChecked(); }

    void TypeHost(const QString& text) {
        auto* combo = qobject_cast<QComboBox*>(Control(res::IDC_HOST));
        combo->setEditText(text);
    }

    // Processes events until the condition holds or the time is up.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
    }

    std::unique_ptr<CCorvaneDlg> m_dialog;
    std::unique_ptr<ui::QtDialogWindow> m_window;
};

}  // namespace corvane::testing
