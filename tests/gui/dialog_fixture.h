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

// getaddrinfo, the DNS client library, the counter and the system version, scripted;
// gethostbyname, gethostbyaddr and gethostname come from a FakeResolver. One instance at a
// time: the replaced entry points share one state.
class ScriptedSystem {
public:
    struct Address {
        int family;                         // sys::wsa::kAfInet or kAfInet6
        std::array<std::uint8_t, 16> bytes;  // the first 4 for IPv4
    };

    static Address V4(const std::string& dotted) {
        Address address{sys::wsa::kAfInet, {}};
        const sys::DWORD value = FakeResolver::Address(dotted);
        std::memcpy(address.bytes.data(), &value, 4);
        return address;
    }
    static Address V6Loopback() {
        Address address{sys::wsa::kAfInet6, {}};
        address.bytes[15] = 1;
        return address;
    }

    ScriptedSystem() {
        State& state = TheState();
        {
            std::lock_guard lock(state.mutex);
            state.Reset();
        }
        auto replace = [&](const char16_t* module, const char* entry, sys::FARPROC function) {
            m_overrides.push_back(std::make_unique<ScopedEntryOverride>(module, entry, function));
        };
        replace(sys::kSocketModule, "getaddrinfo", sys::AsFarProc(&GetAddrInfo));
        replace(sys::kSocketModule, "freeaddrinfo", sys::AsFarProc(&FreeAddrInfo));
        replace(sys::kKernelModule, "QueryPerformanceFrequency", sys::AsFarProc(&Frequency));
        replace(sys::kKernelModule, "QueryPerformanceCounter", sys::AsFarProc(&Counter));
        replace(sys::kKernelModule, "GetVersionExW", sys::AsFarProc(&Version));
        m_dnsApi = std::make_unique<ScopedModule>(
            sys::kDnsApiModule, sys::ModuleEntries{{"DnsQuery_W", sys::AsFarProc(&DnsQuery)},
                                                   {"DnsRecordListFree", sys::AsFarProc(&DnsFree)}});
        // Own IP: the machine is "testhost" at the loopback address, named "localhost".
        m_legacy.AddHost("testhost", {"127.0.0.1"});
        m_legacy.AddReverse("127.0.0.1", "localhost");
    }
    ~ScriptedSystem() {
        // A hook may refer to a test's locals; nothing of this test reaches the next one.
        std::lock_guard lock(TheState().mutex);
        TheState().Reset();
    }
    ScriptedSystem(const ScriptedSystem&) = delete;
    ScriptedSystem& operator=(const ScriptedSystem&) = delete;

    // What getaddrinfo answers from now on: these entries, or the error when it is not 0.
    void ScriptAddresses(std::vector<Address> addresses, int error = 0) {
        std::lock_guard lock(TheState().mutex);
        TheState().addresses = std::move(addresses);
        TheState().addrInfoError = error;
    }
    // The A records that the direct DNS query answers with.
    void ScriptDnsRecords(const std::vector<std::string>& dotted) {
        std::lock_guard lock(TheState().mutex);
        TheState().dnsRecords.clear();
        for (const auto& address : dotted) {
            TheState().dnsRecords.push_back(FakeResolver::Address(address));
        }
    }
    void SetMajorVersion(sys::DWORD major) {
        std::lock_guard lock(TheState().mutex);
        TheState().majorVersion = major;
    }
    // Runs inside every getaddrinfo call, before it answers.
    void OnLookup(std::function<void()> hook) {
        std::lock_guard lock(TheState().mutex);
        TheState().onLookup = std::move(hook);
    }

    // The node names getaddrinfo was asked for, and the family of each request's hints.
    std::vector<std::string> Lookups() const {
        std::lock_guard lock(TheState().mutex);
        return TheState().lookups;
    }
    std::vector<int> HintFamilies() const {
        std::lock_guard lock(TheState().mutex);
        return TheState().hintFamilies;
    }

    FakeResolver& Legacy() { return m_legacy; }

private:
    struct AddressList {
        std::vector<sys::ADDRINFOA> entries;
        std::vector<sys::SOCKADDR_IN6> addresses;
    };
    struct State {
        std::mutex mutex;
        std::vector<Address> addresses;
        int addrInfoError = static_cast<int>(sys::WSAHOST_NOT_FOUND);
        std::vector<std::string> lookups;
        std::vector<int> hintFamilies;
        std::function<void()> onLookup;
        std::map<const sys::ADDRINFOA*, std::unique_ptr<AddressList>> lists;
        std::vector<sys::DWORD> dnsRecords;
        std::map<const sys::DNS_RECORD*, std::unique_ptr<std::vector<sys::DNS_RECORD>>> recordLists;
        sys::DWORD majorVersion = 10;

        // Back to the defaults; the caller holds the lock.
        void Reset() {
            addresses.clear();
            addrInfoError = static_cast<int>(sys::WSAHOST_NOT_FOUND);
            lookups.clear();
            hintFamilies.clear();
            onLookup = nullptr;
            lists.clear();
            dnsRecords.clear();
            recordLists.clear();
            majorVersion = 10;
        }
    };

    static State& TheState() {
        static State state;
        return state;
    }

    static int GetAddrInfo(const char* node, const char*, const sys::ADDRINFOA* hints, sys::ADDRINFOA** result) {
        std::function<void()> hook;
        {
            std::lock_guard lock(TheState().mutex);
            hook = TheState().onLookup;
        }
        if (hook) {
            hook();
        }
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        state.lookups.push_back(node ? node : "<null>");
        state.hintFamilies.push_back(hints ? hints->ai_family : -1);
        *result = nullptr;
        if (state.addrInfoError != 0) {
            sys::SetLastError(static_cast<sys::DWORD>(state.addrInfoError));
            return state.addrInfoError;
        }
        if (state.addresses.empty()) {
            return 0;
        }
        auto list = std::make_unique<AddressList>();
        list->entries.resize(state.addresses.size());
        list->addresses.resize(state.addresses.size());
        for (std::size_t i = 0; i < state.addresses.size(); ++i) {
            const Address& address = state.addresses[i];
            sys::SOCKADDR_IN6& storage = list->addresses[i];
            storage = sys::SOCKADDR_IN6{};
            if (address.family == sys::wsa::kAfInet) {
                auto* in = reinterpret_cast<sys::SOCKADDR_IN*>(&storage);
                in->sin_family = static_cast<sys::WORD>(sys::wsa::kAfInet);
                std::memcpy(&in->sin_addr, address.bytes.data(), 4);
            } else {
                storage.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
                std::memcpy(&storage.sin6_addr, address.bytes.data(), 16);
            }
            sys::ADDRINFOA& entry = list->entries[i];
            entry = sys::ADDRINFOA{};
            entry.ai_family = address.family;
            entry.ai_addr = reinterpret_cast<sys::SOCKADDR*>(&storage);
            entry.ai_next = i + 1 < state.addresses.size() ? &list->entries[i + 1] : nullptr;
        }
        *result = list->entries.data();
        state.lists[*result] = std::move(list);
        return 0;
    }

    static void FreeAddrInfo(sys::ADDRINFOA* list) {
        std::lock_guard lock(TheState().mutex);
        TheState().lists.erase(list);
    }

    static sys::DNS_STATUS DnsQuery(sys::LPCWSTR, sys::WORD, sys::DWORD, void*, sys::DNS_RECORD** results, void*) {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        *results = nullptr;
        if (state.dnsRecords.empty()) {
            return static_cast<sys::DNS_STATUS>(sys::DNS_ERROR_RCODE_NAME_ERROR);
        }
        auto records = std::make_unique<std::vector<sys::DNS_RECORD>>(state.dnsRecords.size());
        for (std::size_t i = 0; i < records->size(); ++i) {
            sys::DNS_RECORD& record = (*records)[i];
            record = sys::DNS_RECORD{};
            record.wType = sys::DNS_TYPE_A;
            record.Data.A.IpAddress = state.dnsRecords[i];
            record.pNext = i + 1 < records->size() ? &(*records)[i + 1] : nullptr;
        }
        *results = records->data();
        state.recordLists[*results] = std::move(records);
        return 0;
    }

    static void DnsFree(sys::DNS_RECORD* list, sys::DNS_FREE_TYPE) {
        std::lock_guard lock(TheState().mutex);
        TheState().recordLists.erase(list);
    }

    // A counter that never moves: every time in a report reads 0.000 ms.
    static sys::BOOL Frequency(sys::LARGE_INTEGER* value) {
        value->QuadPart = 10'000'000;
        return sys::TRUE;
    }
    static sys::BOOL Counter(sys::LARGE_INTEGER* value) {
        value->QuadPart = 5'000;
        return sys::TRUE;
    }

    static sys::BOOL Version(sys::OSVERSIONINFOW* info) {
        if (info == nullptr || info->dwOSVersionInfoSize != sizeof(sys::OSVERSIONINFOW)) {
            sys::SetLastError(sys::ERROR_INSUFFICIENT_BUFFER);
            return sys::FALSE;
        }
        std::lock_guard lock(TheState().mutex);
        info->dwMajorVersion = TheState().majorVersion;
        info->dwMinorVersion = 0;
        info->dwBuildNumber = 0;
        info->dwPlatformId = sys::VER_PLATFORM_WIN32_NT;
        return sys::TRUE;
    }

    FakeResolver m_legacy;
    std::vector<std::unique_ptr<ScopedEntryOverride>> m_overrides;
    std::unique_ptr<ScopedModule> m_dnsApi;
};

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
            EXPECT_TRUE(m_dialog->EndWorkers(std::chrono::seconds(5)));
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
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
    }

    // Waits for another thread without handling any event: a worker's notification stays
    // queued, so the worker stays blocked until it is acknowledged.
    static bool WaitWithoutEvents(const std::function<bool()>& condition,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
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
