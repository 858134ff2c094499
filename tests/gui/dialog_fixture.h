#pragma once

// The main dialog in a real Qt window on the offscreen platform, driven as a user would:
// clicks, keys, and reading what the controls show. The name services, the counter and
// the system version that the window reaches are scripted for the whole test, so Resolve,
// the workers and Own IP send nothing and every report line is known in advance.

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QObject>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/corvane_dlg.h"
#include "res/resources.h"
#include "sys/dnsapi.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/modules.h"
#include "sys/winsock.h"
#include "tests/support/fake_resolver.h"
#include "ui/qt/qt_dialog_window.h"
#include "ui/qt/qt_text.h"

namespace corvane::testing {

// The name services, the DNS client library, the counter and the system version that the
// window reaches, scripted (tests/support/fake_resolver.h). Own IP finds this machine named
// "testhost" at the loopback address, which is named "localhost".
class ScriptedSystem : public FakeResolver {
public:
    ScriptedSystem() {
        AddHost("testhost", {"127.0.0.1"});
        AddReverse("127.0.0.1", "localhost");
    }

    // The legacy look-ups (gethostbyname, gethostbyaddr, gethostname) are the same fake.
    FakeResolver& Legacy() { return *this; }
};

// How long a test waits for what is bound to happen: long enough only to tell a hang, so
// it holds on a loaded machine under the sanitizers.
inline constexpr std::chrono::seconds kHangLimit{60};

// The captions and enabled states that the workers switch.
struct ButtonStates {
    std::string ping;
    std::string traceRt;
    bool pingEnabled;
    bool traceRtEnabled;
    bool resolveEnabled;
    bool copyLastIpEnabled;
    bool okEnabled;

    bool operator==(const ButtonStates&) const = default;
};

inline void PrintTo(const ButtonStates& states, std::ostream* out) {
    *out << "{Ping \"" << states.ping << "\" " << (states.pingEnabled ? "on" : "off") << ", TraceRT \""
         << states.traceRt << "\" " << (states.traceRtEnabled ? "on" : "off")
         << ", Resolve " << (states.resolveEnabled ? "on" : "off") << ", Copy last IP "
         << (states.copyLastIpEnabled ? "on" : "off") << ", OK " << (states.okEnabled ? "on" : "off") << "}";
}

inline const ButtonStates kIdleButtons{"Ping", "TraceRT", true, true, true, true, true};
inline const ButtonStates kPingBusyButtons{"Stop", "TraceRT", true, false, false, false, false};
inline const ButtonStates kTraceBusyButtons{"Ping", "Stop", false, true, false, false, false};

// Calls a hook for every event of one kind that reaches an object, before the object
// handles it.
class EventHook : public QObject {
public:
    EventHook(QObject* target, QEvent::Type type, std::function<void()> hook)
        : m_type(type)
        , m_hook(std::move(hook)) {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == m_type) {
            m_hook();
        }
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_hook;
};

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
        m_hooks.clear();
        if (m_window) {
            m_window.reset();
            EXPECT_TRUE(m_dialog->EndWorkers(kHangLimit));
            m_dialog.reset();
        }
    }

    // A fresh dialog, for cases that must start from the initial state.
    void ReopenDialog() {
        CloseDialog();
        OpenDialog();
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

    // Resolve sets the host that the workers use.
    void ResolveHost(const QString& text) {
        TypeHost(text);
        Click(res::IDC_RESOLVE);
    }

    ButtonStates Buttons() const {
        return ButtonStates{Text(res::IDC_PING),        Text(res::IDC_TRACERT),      Enabled(res::IDC_PING),
                            Enabled(res::IDC_TRACERT),  Enabled(res::IDC_RESOLVE),   Enabled(res::IDC_COPY_LAST_IP),
                            Enabled(ui::kIdOk)};
    }

    // The controls that no busy state touches, among them those that are disabled.
    std::vector<int> DisabledAlwaysEnabledControls() const {
        std::vector<int> disabled;
        for (int id : {res::IDC_CLEAR_CACHE, res::IDC_OWN_IP, res::IDC_IPV4_ONLY, res::IDC_IPV6_ONLY,
                       res::IDC_ALTERNATE, res::IDC_HOST, res::IDC_RESULTS}) {
            if (!Enabled(id)) {
                disabled.push_back(id);
            }
        }
        return disabled;
    }

    std::string AccessibleName(QWidget* widget) const {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(QAccessible::Name).toStdString() : std::string("<no interface>");
    }

    // Runs hook whenever the Results box paints itself.
    void OnResultsPaint(std::function<void()> hook) {
        auto* edit = qobject_cast<QPlainTextEdit*>(Control(res::IDC_RESULTS));
        m_hooks.push_back(std::make_unique<EventHook>(edit->viewport(), QEvent::Paint, std::move(hook)));
    }

    // Processes events until the condition holds or the time is up.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kHangLimit) {
        return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
    }

    // Waits for another thread without handling any event: a worker's notification stays
    // queued, so the worker stays blocked until it is acknowledged.
    static bool WaitWithoutEvents(const std::function<bool()>& condition,
                                  std::chrono::milliseconds limit = kHangLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Declared first: the scripted entry points outlive the dialog and its workers.
    ScriptedSystem m_system;
    std::unique_ptr<CCorvaneDlg> m_dialog;
    std::unique_ptr<ui::QtDialogWindow> m_window;
    std::vector<std::unique_ptr<EventHook>> m_hooks;
};

}  // namespace corvane::testing
