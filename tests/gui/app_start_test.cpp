// The application's start: the socket layer must start at version 1.1, or a message box
// says so and no dialog is shown.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/corvane_app.h"
#include "sys/errors.h"
#include "sys/modules.h"
#include "sys/winsock.h"
#include "tests/support/module_hooks.h"
#include "ui/qt/qt_dialog_window.h"
#include "ui/qt/qt_text.h"

namespace corvane::testing {
namespace {

struct ScriptedStart {
    int result;
    sys::WORD version;
};

ScriptedStart g_start{};
int g_cleanups = 0;

int ScriptedStartup(sys::WORD, sys::WSADATA* data) {
    data->wVersion = g_start.version;
    data->wHighVersion = 0x0202;
    return g_start.result;
}

int CountedCleanup() {
    ++g_cleanups;
    return 0;
}

// A window that appeared while the application ran.
struct SeenWindow {
    std::string kind;  // "message box" or "dialog"
    std::string title;
    std::string text;
    bool okOnly = false;

    bool operator==(const SeenWindow&) const = default;
};

void PrintTo(const SeenWindow& window, std::ostream* out) {
    *out << window.kind << " \"" << window.title << "\": \"" << window.text << "\""
         << (window.okOnly ? " (OK only)" : "");
}

// Closes every window the application shows, as a user would, and records what it showed.
class WindowCloser {
public:
    WindowCloser() {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Sweep(); });
        m_timer.start(10);
    }

    const std::vector<SeenWindow>& Seen() const { return m_seen; }

private:
    void Sweep() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible()) {
                continue;
            }
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                m_seen.push_back({"message box", box->windowTitle().toStdString(), box->text().toStdString(),
                                  box->standardButtons() == QMessageBox::Ok && box->buttons().size() == 1});
                if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                    ok->click();
                } else {
                    box->reject();
                }
            } else if (dynamic_cast<ui::QtDialogWindow*>(widget) != nullptr) {
                m_seen.push_back({"dialog", widget->windowTitle().toStdString(), "", false});
                widget->close();
            }
        }
    }

    QTimer m_timer;
    std::vector<SeenWindow> m_seen;
};

TEST(ApplicationStartTest, TheSocketLayerMustStartAtVersion11BeforeTheDialogIsShown) {
    CCorvaneApp app;
    const std::string appName = ui::ToQString(app.AppName()).toStdString();
    ASSERT_FALSE(appName.empty());
    const SeenWindow failureBox{"message box", appName, "Windows sockets initialization failed.", true};
    struct Case {
        const char* what;
        ScriptedStart start;
        int cleanups;  // a layer that started at another version is released again
        std::vector<SeenWindow> windows;
    };
    const Case cases[] = {
        {"the layer does not start", {static_cast<int>(sys::WSASYSNOTREADY), 0}, 0, {failureBox}},
        {"the layer starts at version 2.2", {0, 0x0202}, 1, {failureBox}},
        {"the layer starts at version 1.1", {0, 0x0101}, 0, {{"dialog", "Corvane 0.8", "", false}}},
    };
    corvane::testing::ScopedEntryOverride startup(sys::kSocketModule, "WSAStartup", sys::AsFarProc(&ScriptedStartup));
    corvane::testing::ScopedEntryOverride cleanup(sys::kSocketModule, "WSACleanup", sys::AsFarProc(&CountedCleanup));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_start = c.start;
        g_cleanups = 0;
        WindowCloser closer;
        EXPECT_EQ(app.InitInstance(), 0);
        EXPECT_EQ(closer.Seen(), c.windows);
        EXPECT_EQ(g_cleanups, c.cleanups);
    }
}

}  // namespace
}  // namespace corvane::testing
