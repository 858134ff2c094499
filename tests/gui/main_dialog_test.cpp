// The main window: its template, frames, busy states and the worker protocol.

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sys/errors.h"
#include "sys/thread.h"
#include "tests/gui/dialog_fixture.h"
#include "tests/support/fake_icmp_module.h"
#include "ui/framework.h"
#include "tests/support/fake_resolver.h"
#include "tests/support/module_hooks.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

// The report as the Results box shows it: one "\n" per line.
std::string Shown(const std::u16string& report) {
    std::string text;
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (report[i] == u'\r' && i + 1 < report.size() && report[i + 1] == u'\n') {
            continue;
        }
        text.push_back(static_cast<char>(report[i]));  // the tests' texts are ASCII
    }
    return text;
}

ScriptedEcho WaitsForCancel() {
    ScriptedEcho echo;
    echo.waitForCancel = true;
    return echo;
}

std::vector<ScriptedEcho> FivePingAnswers() {
    return {ScriptedEcho::Answer(1), ScriptedEcho::Answer(2), ScriptedEcho::Answer(3), ScriptedEcho::Answer(4),
            ScriptedEcho::Answer(5)};
}

const char kFivePingLines[] =
    "127.0.0.1 replied in RTT:1 ms\n127.0.0.1 replied in RTT:2 ms\n127.0.0.1 replied in RTT:3 ms\n"
    "127.0.0.1 replied in RTT:4 ms\n127.0.0.1 replied in RTT:5 ms\n";
const char kPingStatistics[] = "min/avg/max: 1/3/5\nCompleted.\n";
const char kOwnIpLine[] = "  1\tlocalhost [127.0.0.1]\n";

TEST_F(MainDialogTest, TheWindowIsBuiltFromItsTemplate) {
    EXPECT_EQ(Narrow(m_driver->Caption()), "Corvane 0.8");
    for (const auto& control : res::MainDialogTemplate().controls) {
        if (control.id != ui::kNoControlId) {
            ASSERT_TRUE(m_driver->HasControl(control.id)) << control.id;
        }
    }
    EXPECT_EQ(Text(res::IDC_PING), "Ping");
    EXPECT_EQ(Text(res::IDC_TRACERT), "TraceRT");
    EXPECT_FALSE(Checked(res::IDC_ALTERNATE));
}

TEST_F(MainDialogTest, PingRunsInTheBackgroundAndReturnsTheButtonsToIdle) {
    FakeIcmpLibrary icmp;
    TypeHost("192.0.2.5");
    Click(res::IDC_RESOLVE);
    Click(res::IDC_PING);
    EXPECT_TRUE(WaitUntil([&] { return Text(res::IDC_PING) == "Ping" && Enabled(res::IDC_RESOLVE); }));
    EXPECT_EQ(Text(res::IDC_RESULTS),
              "192.0.2.5 replied in RTT:0 ms\n192.0.2.5 replied in RTT:0 ms\n192.0.2.5 replied in RTT:0 ms\n"
              "192.0.2.5 replied in RTT:0 ms\n192.0.2.5 replied in RTT:0 ms\nmin/avg/max: 0/0/0\nCompleted.\n");
}

// The two workers share the busy-state protocol; each has its own button and report.
enum class Worker { Ping, TraceRt };

struct WorkerScript {
    int button;
    ButtonStates busy;
    std::vector<ScriptedEcho> completeRun;
    std::string completeReport;
    std::vector<ScriptedEcho> firstLineThenWait;
    std::string firstLine;
    std::string unresolvedReport;  // for a host that does not resolve
};

WorkerScript ScriptFor(Worker worker) {
    if (worker == Worker::Ping) {
        return {res::IDC_PING,
                kPingBusyButtons,
                FivePingAnswers(),
                std::string(kFivePingLines) + kPingStatistics,
                {ScriptedEcho::Answer(1), WaitsForCancel()},
                "127.0.0.1 replied in RTT:1 ms\n",
                "Request failed: No such host is known.\nRequest failed: No such host is known.\n"
                "Request failed: No such host is known.\nRequest failed: No such host is known.\n"
                "Request failed: No such host is known.\nCompleted.\n"};
    }
    // A router answers the first hop's probes with time exceeded; the destination itself
    // answers in the complete run.
    const ScriptedEcho router =
        ScriptedEcho::Answer(1, FakeResolver::Address("127.0.0.2"), sys::IP_TTL_EXPIRED_TRANSIT).WithData({});
    return {res::IDC_TRACERT,
            kTraceBusyButtons,
            {ScriptedEcho::Answer(2), ScriptedEcho::Answer(2), ScriptedEcho::Answer(2)},
            "  1\t2 ms\t2 ms\t2 ms\tlocalhost [127.0.0.1]\nCompleted.\n",
            {router, router, router, WaitsForCancel()},
            "  1\t1 ms\t1 ms\t1 ms\trouter.test [127.0.0.2]\n",
            "Completed.\n"};
}

class WorkerTest : public DialogFixture, public ::testing::WithParamInterface<Worker> {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        m_system.Legacy().AddReverse("127.0.0.2", "router.test");
        m_script = ScriptFor(GetParam());
    }

    bool Running() const { return m_dialog->PingRunning() || m_dialog->TraceRunning(); }

    FakeIcmpLibrary m_icmp;
    WorkerScript m_script;
};

TEST_P(WorkerTest, ButtonsAreBusyWhileItRunsAndIdleAgainAfterItsEndNotification) {
    m_icmp.Script(m_script.completeRun);
    ResolveHost("127.0.0.1");
    ASSERT_EQ(Buttons(), kIdleButtons);

    Click(m_script.button);
    EXPECT_EQ(Buttons(), m_script.busy);
    EXPECT_EQ(Text(res::IDC_RESULTS), "Please wait ...");
    EXPECT_EQ(DisabledAlwaysEnabledControls(), std::vector<int>{});

    ASSERT_TRUE(WaitUntil([&] { return Buttons() == kIdleButtons; })) << ::testing::PrintToString(Buttons());
    EXPECT_EQ(Text(res::IDC_RESULTS), m_script.completeReport);
    EXPECT_FALSE(Running());
    EXPECT_EQ(DisabledAlwaysEnabledControls(), std::vector<int>{});
}

TEST_P(WorkerTest, StopShowsTheReportSoFarWithStoppedAndIdleButtonsAtOnce) {
    m_icmp.Script(m_script.firstLineThenWait);
    ResolveHost("127.0.0.1");
    Click(m_script.button);
    ASSERT_TRUE(WaitUntil([&] { return Text(res::IDC_RESULTS) == m_script.firstLine; }))
        << Text(res::IDC_RESULTS);
    EXPECT_EQ(Buttons(), m_script.busy) << "the notification of a line ended the busy state";

    Click(m_script.button);
    const std::string stopped = m_script.firstLine + "Stopped.\n";
    EXPECT_EQ(Text(res::IDC_RESULTS), stopped);
    EXPECT_EQ(Buttons(), kIdleButtons);
    EXPECT_FALSE(Running());

    // The worker, cancelled in its wait, ends and adds nothing to the report; whatever it
    // might have posted before it ended is handled here.
    EXPECT_TRUE(m_dialog->EndWorkers(kHangLimit));
    m_driver->ProcessPendingEvents();
    EXPECT_EQ(m_dialog->NotificationsWaiting(), 0u);
    EXPECT_EQ(Text(res::IDC_RESULTS), stopped);
    EXPECT_EQ(Shown(m_dialog->Output()), stopped);
    EXPECT_EQ(m_icmp.OpenHandles(), 0);
}

TEST_P(WorkerTest, ClosingWhileAProbeWaitsEndsTheDialogAndCancelsTheWorkersWait) {
    struct Way {
        const char* what;
        std::function<void()> close;
    };
    const Way ways[] = {
        {"Escape in the focused control",
         [&] { m_driver->PressKey(Key::Escape); }},
        {"close box", [&] { m_driver->ClickCloseBox(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        ReopenDialog();
        m_icmp.Script({WaitsForCancel()});
        ResolveHost("127.0.0.1");
        const std::size_t sent = m_icmp.Seen().size();
        Click(m_script.button);
        ASSERT_TRUE(WaitUntil([&] { return m_icmp.Seen().size() == sent + 1; }));
        ASSERT_FALSE(Enabled(ui::kIdOk));

        way.close();
        EXPECT_FALSE(m_driver->Visible());
        EXPECT_EQ(m_driver->Result(), ui::kIdCancel);
        // The scripted probe answers only when its wait is cancelled.
        EXPECT_TRUE(m_dialog->EndWorkers(kHangLimit));
        EXPECT_EQ(m_icmp.OpenHandles(), 0);
    }
}

int g_refusedThreads = 0;

// A system that has no room for another thread.
sys::HANDLE RefuseThread(void*, std::size_t, sys::LPTHREAD_START_ROUTINE*, void*, sys::DWORD, sys::DWORD*) {
    ++g_refusedThreads;
    sys::SetLastError(sys::ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

TEST_P(WorkerTest, AWorkerThatCannotStartLeavesTheButtonsBusyAndEveryClickTriesAgain) {
    m_icmp.Script(m_script.completeRun);
    ResolveHost("127.0.0.1");
    g_refusedThreads = 0;
    {
        ScopedEntryOverride noThreads(sys::kKernelModule, "CreateThread", sys::AsFarProc(&RefuseThread));
        Click(m_script.button);
        EXPECT_EQ(g_refusedThreads, 1);
        EXPECT_FALSE(Running());
        EXPECT_EQ(Buttons(), m_script.busy);
        EXPECT_EQ(Text(res::IDC_RESULTS), "Please wait ...");  // nothing is reported

        // The button reads "Stop", but there is no worker to stop: the click starts again.
        Click(m_script.button);
        EXPECT_EQ(g_refusedThreads, 2);
        EXPECT_FALSE(Running());
        EXPECT_EQ(Buttons(), m_script.busy);
    }
    Click(m_script.button);
    EXPECT_TRUE(Running());
    ASSERT_TRUE(WaitUntil([&] { return Buttons() == kIdleButtons; })) << ::testing::PrintToString(Buttons());
    EXPECT_EQ(Text(res::IDC_RESULTS), m_script.completeReport);
    EXPECT_EQ(m_icmp.Seen().size(), m_script.completeRun.size());
}

TEST_P(WorkerTest, BeforeAnyResolveItRunsWithTheEmptyHost) {
    m_icmp.Script(m_script.completeRun);
    Click(m_script.button);
    ASSERT_TRUE(WaitUntil([&] { return Buttons() == kIdleButtons; })) << ::testing::PrintToString(Buttons());
    EXPECT_EQ(m_dialog->Host(), u"");
    // The empty name is no address and resolves to nothing, so no echo is sent.
    ASSERT_FALSE(m_system.HostByNameCalls().empty());
    for (const std::string& name : m_system.HostByNameCalls()) {
        EXPECT_EQ(name, "");
    }
    EXPECT_TRUE(m_icmp.Seen().empty());
    EXPECT_EQ(Text(res::IDC_RESULTS), m_script.unresolvedReport);
}

TEST_P(WorkerTest, ItRunsAgainstTheHostOfTheLastResolveNotTheFieldsText) {
    m_icmp.Script(m_script.completeRun);
    ResolveHost("  http://192.0.2.5/index.html ");
    TypeHost("198.51.100.9");
    Click(m_script.button);
    ASSERT_TRUE(WaitUntil([&] { return Buttons() == kIdleButtons; })) << ::testing::PrintToString(Buttons());
    EXPECT_EQ(m_dialog->Host(), u"192.0.2.5");
    ASSERT_FALSE(m_icmp.Seen().empty());
    for (const SeenEcho& echo : m_icmp.Seen()) {
        EXPECT_EQ(echo.destination, FakeResolver::Address("192.0.2.5"));
    }
    EXPECT_EQ(Text(res::IDC_HOST), "198.51.100.9");
}

INSTANTIATE_TEST_SUITE_P(BothWorkers, WorkerTest, ::testing::Values(Worker::Ping, Worker::TraceRt),
                         [](const ::testing::TestParamInfo<Worker>& param) {
                             return std::string(param.param == Worker::Ping ? "Ping" : "TraceRT");
                         });

TEST_F(MainDialogTest, AnEndNotificationOnItsWayWhenStopHappenedChangesNothing) {
    FakeIcmpLibrary icmp;
    icmp.Script({WaitsForCancel()});  // for the second run
    // A trace to a host that does not resolve ends at once: its first notification is its end.
    ResolveHost("unknown.test");
    Click(res::IDC_TRACERT);
    // No event is handled from here to the new run: the end notification, once handed
    // over, stays on its way.
    ASSERT_TRUE(WaitWithoutEvents([&] { return m_dialog->NotificationsWaiting() == 1; }));
    ASSERT_EQ(m_dialog->Output(), u"Completed.\r\n");

    Click(res::IDC_TRACERT);
    EXPECT_EQ(Text(res::IDC_RESULTS), "Completed.\nStopped.\n");
    EXPECT_EQ(Buttons(), kIdleButtons);

    ResolveHost("127.0.0.1");
    Click(res::IDC_TRACERT);
    ASSERT_EQ(m_dialog->NotificationsWaiting(), 1u) << "the end notification was handled before the new run";
    ASSERT_TRUE(WaitUntil([&] { return icmp.Seen().size() == 1 && m_dialog->NotificationsWaiting() == 0; }));

    // The stale notification has been handled; the new run goes on untouched.
    EXPECT_TRUE(m_dialog->TraceRunning());
    EXPECT_EQ(Buttons(), kTraceBusyButtons);
    EXPECT_EQ(Text(res::IDC_RESULTS), "Please wait ...");
}

TEST_F(MainDialogTest, OwnIpDuringARunReplacesTheReportAndTheWorkersLaterLinesFollowIt) {
    FakeIcmpLibrary icmp;
    icmp.Script(FivePingAnswers());
    ResolveHost("127.0.0.1");
    Click(res::IDC_PING);
    // Until the window acknowledges the first line's notification the worker writes nothing
    // more, and no event is handled here.
    ASSERT_TRUE(WaitWithoutEvents([&] { return m_dialog->Output() == u"127.0.0.1 replied in RTT:1 ms\r\n"; }));

    Click(res::IDC_OWN_IP);
    EXPECT_EQ(Text(res::IDC_RESULTS), kOwnIpLine);
    EXPECT_EQ(Buttons(), kPingBusyButtons);

    ASSERT_TRUE(WaitUntil([&] { return Buttons() == kIdleButtons; }));
    EXPECT_EQ(Text(res::IDC_RESULTS), std::string(kOwnIpLine)
                                          + "127.0.0.1 replied in RTT:2 ms\n127.0.0.1 replied in RTT:3 ms\n"
                                            "127.0.0.1 replied in RTT:4 ms\n127.0.0.1 replied in RTT:5 ms\n"
                                          + kPingStatistics);
}

TEST_F(MainDialogTest, ResolveShowsPleaseWaitBeforeTheResolversRunThenTheReport) {
    m_system.ScriptAddresses({ScriptedSystem::V4("127.0.0.5")});
    m_system.Legacy().AddHost("www.example.test", {"127.0.0.9"});
    m_system.ScriptDnsRecords({"127.0.0.10"});
    std::string painted = "<not painted>";
    OnResultsPaint([&] { painted = Text(res::IDC_RESULTS); });
    std::string shownAtLookup;
    std::string paintedAtLookup;
    m_system.OnLookup([&] {
        shownAtLookup = Text(res::IDC_RESULTS);
        paintedAtLookup = painted;
    });

    TypeHost("  http://www.example.test/index.html ");
    Click(res::IDC_RESOLVE);
    EXPECT_EQ(shownAtLookup, "Please wait ...");
    EXPECT_EQ(paintedAtLookup, "Please wait ...") << "the window was not repainted before the resolvers ran";
    EXPECT_EQ(m_system.Lookups(), std::vector<std::string>{"www.example.test"});
    EXPECT_EQ(Text(res::IDC_RESULTS),
              "Name: \"www.example.test\"\n"
              "Addr (IPv4): 127.0.0.5\n"
              "Time: 0.000 ms\n"
              "Alternate resolution: 127.0.0.9\n"
              "Alternate 2 (W2KPro and up):\n"
              "Addr (IPv4): 127.0.0.10\n"
              "Time: 0.000 ms\n");
    EXPECT_EQ(Text(res::IDC_HOST), "  http://www.example.test/index.html ");
    EXPECT_EQ(m_dialog->Host(), u"www.example.test");
}

TEST_F(MainDialogTest, EveryResolveAddsTheRawTextToTheSortedHistory) {
    const std::string typed[] = {"delta.test", "  http://Zulu.test/x ", "Beta.test", "delta.test", "", "alpha.test"};
    for (const std::string& text : typed) {
        ResolveHost(text);
        EXPECT_EQ(Text(res::IDC_HOST), text) << "adding to the list changed the field";
    }
    std::vector<std::string> items;
    for (const std::u16string& item : m_driver->ListEntries(res::IDC_HOST)) {
        items.push_back(Narrow(item));
    }
    // Sorted without regard to case; duplicates and the empty text kept.
    EXPECT_EQ(items, (std::vector<std::string>{"", "  http://Zulu.test/x ", "alpha.test", "Beta.test", "delta.test",
                                               "delta.test"}));
    // The resolvers get the host part only.
    EXPECT_EQ(m_system.Lookups(), (std::vector<std::string>{"delta.test", "Zulu.test", "Beta.test", "delta.test", "",
                                                            "alpha.test"}));
}

TEST_F(MainDialogTest, PickingAHistoryEntryOnlyFillsTheFieldAndTheNextResolveReadsIt) {
    ResolveHost("  http://alpha.test/x ");
    ResolveHost("beta.test");
    const std::string report = Text(res::IDC_RESULTS);
    ASSERT_EQ(m_driver->ListEntries(res::IDC_HOST), (std::vector<std::u16string>{u"  http://alpha.test/x ", u"beta.test"}));

    // The user opens the list, goes to its first entry and takes it.
    EXPECT_TRUE(m_driver->PickListEntry(res::IDC_HOST, 0)) << "the list did not open and close again";

    EXPECT_EQ(Text(res::IDC_HOST), "  http://alpha.test/x ");
    EXPECT_EQ(m_system.Lookups().size(), 2u) << "the pick resolved something";
    EXPECT_EQ(m_driver->ListEntries(res::IDC_HOST).size(), 2u) << "the pick added to the list";
    EXPECT_EQ(Text(res::IDC_RESULTS), report);
    EXPECT_EQ(m_dialog->Host(), u"beta.test");

    Click(res::IDC_RESOLVE);
    EXPECT_EQ(m_system.Lookups().back(), "alpha.test");
    EXPECT_EQ(m_dialog->Host(), u"alpha.test");
    EXPECT_EQ(m_driver->ListEntries(res::IDC_HOST).size(), 3u);
}

TEST_F(MainDialogTest, TheFamilyBoxesExcludeEachOther) {
    struct Case {
        const char* clicks;  // '4': IPv4 only, '6': IPv6 only
        bool ipv4;
        bool ipv6;
        int family;  // what Resolve then asks the system resolver for
    };
    const Case cases[] = {
        {"4", true, false, sys::wsa::kAfInet},
        {"6", false, true, sys::wsa::kAfInet6},
        {"46", false, true, sys::wsa::kAfInet6},
        {"64", true, false, sys::wsa::kAfInet},
        {"44", false, false, sys::wsa::kAfUnspec},
        {"466", false, false, sys::wsa::kAfUnspec},  // unchecking IPv6 leaves IPv4 unchecked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clicks);
        ReopenDialog();
        for (const char* click = c.clicks; *click; ++click) {
            Click(*click == '4' ? res::IDC_IPV4_ONLY : res::IDC_IPV6_ONLY);
        }
        EXPECT_EQ(std::make_pair(Checked(res::IDC_IPV4_ONLY), Checked(res::IDC_IPV6_ONLY)),
                  std::make_pair(c.ipv4, c.ipv6))
            << "(IPv4 only, IPv6 only) after the clicks: checking one family box must uncheck the other, "
               "which takes the box's click reaching its handler";
        Click(res::IDC_RESOLVE);
        ASSERT_FALSE(m_system.HintFamilies().empty());
        EXPECT_EQ(m_system.HintFamilies().back(), c.family);
    }
}

TEST_F(MainDialogTest, AnAlternateClickThatNoHandlerReadIsUndoneByTheNextHandlerThatWritesTheControls) {
    struct Case {
        const char* what;
        std::vector<int> clicks;  // after the click on Alternate
        bool kept;
    };
    const Case cases[] = {
        {"Own IP writes the controls without reading them", {res::IDC_OWN_IP}, false},
        {"Resolve reads the controls first", {res::IDC_RESOLVE, res::IDC_OWN_IP}, true},
        {"IPv4 only reads the controls first", {res::IDC_IPV4_ONLY, res::IDC_OWN_IP}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReopenDialog();
        Click(res::IDC_ALTERNATE);
        ASSERT_TRUE(Checked(res::IDC_ALTERNATE));
        for (int id : c.clicks) {
            Click(id);
        }
        EXPECT_EQ(Checked(res::IDC_ALTERNATE), c.kept)
            << "a handler that reads the controls keeps the click; one that only writes them undoes it";
        EXPECT_EQ(m_dialog->Alternate(), c.kept ? 1 : 0);
    }

    SCOPED_TRACE("a worker's notification writes the controls without reading them");
    ReopenDialog();
    FakeIcmpLibrary icmp;
    icmp.Script(FivePingAnswers());
    ResolveHost("127.0.0.1");
    Click(res::IDC_PING);
    Click(res::IDC_ALTERNATE);  // no event handled since the start: every notification is still to come
    ASSERT_TRUE(Checked(res::IDC_ALTERNATE));
    ASSERT_TRUE(WaitUntil([&] { return Buttons() == kIdleButtons; }));
    EXPECT_FALSE(Checked(res::IDC_ALTERNATE));
    EXPECT_EQ(m_dialog->Alternate(), 0);
}

TEST_F(MainDialogTest, AlternateIsDisabledFromTheStartBelowSystemMajorVersion5) {
    const std::pair<sys::DWORD, bool> cases[] = {{4, false}, {5, true}};
    for (const auto& [major, enabled] : cases) {
        SCOPED_TRACE(major);
        CloseDialog();
        m_system.SetMajorVersion(major);
        OpenDialog();
        EXPECT_EQ(Enabled(res::IDC_ALTERNATE), enabled);
        EXPECT_FALSE(Checked(res::IDC_ALTERNATE));
        // A worker's end enables its five buttons, not this box.
        FakeIcmpLibrary icmp;
        icmp.Script(FivePingAnswers());
        ResolveHost("127.0.0.1");
        Click(res::IDC_PING);
        ASSERT_TRUE(WaitUntil([&] { return Buttons() == kIdleButtons; }));
        EXPECT_EQ(Enabled(res::IDC_ALTERNATE), enabled);
    }
}

TEST_F(MainDialogTest, CopyLastIpPutsTheLastSystemResolverIpv4AddressOnTheClipboard) {
    m_driver->SetClipboardText("left by another program");
    Click(res::IDC_COPY_LAST_IP);
    EXPECT_EQ(m_driver->ClipboardText(), "") << "before any Resolve";

    // The other resolvers' addresses do not count, nor does an IPv6 address.
    m_system.ScriptAddresses(
        {ScriptedSystem::V4("127.0.0.5"), ScriptedSystem::V4("127.0.0.6"), ScriptedSystem::V6Loopback()});
    m_system.Legacy().AddHost("multi.test", {"127.0.0.9"});
    m_system.ScriptDnsRecords({"127.0.0.10"});
    ResolveHost("multi.test");
    Click(res::IDC_COPY_LAST_IP);
    EXPECT_EQ(m_driver->ClipboardText(), "http://127.0.0.6/");

    m_system.ScriptAddresses({ScriptedSystem::V4("127.0.0.7")});
    ResolveHost("single.test");
    Click(res::IDC_COPY_LAST_IP);
    EXPECT_EQ(m_driver->ClipboardText(), "http://127.0.0.7/");
}

// A code page in which every character of a URL takes three bytes: each printable ASCII
// character becomes its full-width form (U+FF01 to U+FF5E) in UTF-8. No code page of this
// machine needs that much room for a URL, so the conversion is scripted; it keeps the
// conversion's rules (the size needed for an output size of 0, the terminator counted for
// a length of -1, ERROR_INSUFFICIENT_BUFFER when the output does not fit).
int ThreeBytesPerCharacter(unsigned, sys::DWORD, sys::LPCWSTR wide, int wideLength, char* out, int outSize,
                           const char*, sys::BOOL*) {
    const std::u16string_view text = wideLength < 0 ? std::u16string_view(wide)
                                                    : std::u16string_view(wide, static_cast<std::size_t>(wideLength));
    std::string converted;
    for (char16_t unit : text) {
        const unsigned fullWidth = 0xFF00u + unit - 0x20u;
        converted += static_cast<char>(0xE0u | (fullWidth >> 12));
        converted += static_cast<char>(0x80u | ((fullWidth >> 6) & 0x3Fu));
        converted += static_cast<char>(0x80u | (fullWidth & 0x3Fu));
    }
    if (wideLength < 0) {
        converted.push_back('\0');
    }
    const int size = static_cast<int>(converted.size());
    if (outSize == 0) {
        return size;
    }
    if (outSize < size) {
        sys::SetLastError(sys::ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, converted.data(), converted.size());
    return size;
}

TEST_F(MainDialogTest, CopyLastIpGivesTheConversionAllTheRoomItAsksFor) {
    m_system.ScriptAddresses({ScriptedSystem::V4("192.0.2.6")});
    ResolveHost("wide.test");

    ScopedEntryOverride conversion(sys::kKernelModule, "WideCharToMultiByte", sys::AsFarProc(&ThreeBytesPerCharacter));
    Click(res::IDC_COPY_LAST_IP);
    EXPECT_EQ(m_driver->ClipboardText(), "ｈｔｔｐ：／／１９２．０．２．６／");
}

TEST_F(MainDialogTest, F1ShowsTheHelpAndTheDialogStays) {
    ASSERT_EQ(m_driver->FocusedControl(), res::IDC_HOST);
    const std::optional<ShownMessageBox> help = m_driver->PressKeyForMessageBox(Key::F1);
    ASSERT_TRUE(help.has_value()) << "no help came up";
    EXPECT_EQ(help->caption, ui::ApplicationName() + u" help");
    for (const char16_t* topic : {u"Resolve:", u"Ping:", u"TraceRT:", u"Own IP:", u"Clear Cache:", u"Copy last IP:"}) {
        EXPECT_NE(help->text.find(topic), std::u16string::npos) << std::string(topic, topic + 8);
    }
    EXPECT_TRUE(m_driver->Visible());
    EXPECT_EQ(m_driver->Result(), 0);
    EXPECT_EQ(m_driver->OtherVisibleWindows(), 0) << "the help is closed again";
}

TEST_F(MainDialogTest, EnterInTheHostFieldRunsResolve) {
    m_system.ScriptAddresses({ScriptedSystem::V4("127.0.0.5")});
    TypeHost("enter.test");
    ASSERT_EQ(m_driver->FocusedControl(), res::IDC_HOST) << "the host field, the first tab stop, has the focus";
    m_driver->PressKey(Key::Enter);
    EXPECT_EQ(m_system.Lookups(), std::vector<std::string>{"enter.test"});
    EXPECT_EQ(Text(res::IDC_RESULTS).rfind("Name: \"enter.test\"\nAddr (IPv4): 127.0.0.5\n", 0), 0u)
        << Text(res::IDC_RESULTS);
}

TEST_F(MainDialogTest, TabMovesThroughTheControlsInTemplateOrder) {
    std::vector<int> expected;
    for (const auto& control : res::MainDialogTemplate().controls) {
        if (control.styles & ui::kStyleTabStop) {
            expected.push_back(control.id);
        }
    }
    expected.push_back(expected.front());  // and round again
    ASSERT_TRUE(m_driver->Activate());
    std::vector<int> seen{m_driver->FocusedControl()};  // the first tab stop has the focus from the start
    for (std::size_t step = 1; step < expected.size(); ++step) {
        m_driver->PressKey(Key::Tab);
        seen.push_back(m_driver->FocusedControl());
    }
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace corvane::testing
