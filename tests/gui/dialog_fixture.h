#pragma once

// The main dialog in a real window, driven as a user would: clicks, keys, and reading what
// the controls show, through the backend's window driver (tests/gui/window_driver.h), so
// the same tests run on every backend. The name services, the counter and the system
// version that the window reaches are scripted for the whole test, so Resolve, the workers
// and Own IP send nothing and every report line is known in advance.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/corvane_dlg.h"
#include "res/resources.h"
#include "sys/winsock.h"
#include "tests/gui/window_driver.h"
#include "tests/support/fake_resolver.h"
#include "ui/dialog_template.h"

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

// The tests' texts are ASCII: widened and narrowed unit by unit.
inline std::u16string Wide(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

inline std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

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
        m_driver = MakeWindowDriver();
        ASSERT_TRUE(m_driver->Open(*m_dialog));
    }

    void CloseDialog() {
        if (m_driver) {
            m_driver->Close();
            m_driver.reset();
            EXPECT_TRUE(m_dialog->EndWorkers(kHangLimit));
            m_dialog.reset();
        }
    }

    // A fresh dialog, for cases that must start from the initial state.
    void ReopenDialog() {
        CloseDialog();
        OpenDialog();
    }

    void Click(int id) { m_driver->Click(id); }
    std::string Text(int id) const { return Narrow(m_driver->Text(id)); }
    bool Enabled(int id) const { return m_driver->Enabled(id); }
    bool Checked(int id) const { return m_driver->Checked(id); }
    void TypeHost(std::string_view text) { m_driver->TypeHost(Wide(text)); }

    // Resolve sets the host that the workers use.
    void ResolveHost(std::string_view text) {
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

    // Runs hook whenever the Results box paints itself.
    void OnResultsPaint(std::function<void()> hook) { m_driver->OnPaint(res::IDC_RESULTS, std::move(hook)); }

    // Processes events until the condition holds or the time is up.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kHangLimit) {
        return m_driver->ProcessEventsUntil(condition, limit);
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
    std::unique_ptr<WindowDriver> m_driver;
};

// The tests of the main dialog; some of them are the Qt backend's alone.
class MainDialogTest : public DialogFixture {};

}  // namespace corvane::testing
