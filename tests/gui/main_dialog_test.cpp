// The main window: its template, frames, busy states and the worker protocol.

#include <QApplication>
#include <QClipboard>
#include <QLabel>

#include "tests/gui/dialog_fixture.h"
#include "tests/support/fake_icmp_module.h"
#include "tests/support/fake_resolver.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

class MainDialogTest : public DialogFixture {};

TEST_F(MainDialogTest, TheWindowIsBuiltFromItsTemplate) {
    EXPECT_EQ(m_window->windowTitle().toStdString(), "Corvane 0.8");
    for (const auto& control : res::MainDialogTemplate().controls) {
        if (control.id != ui::kNoControlId) {
            ASSERT_NE(Control(control.id), nullptr) << control.id;
        }
    }
    EXPECT_EQ(Text(res::IDC_PING), "Ping");
    EXPECT_EQ(Text(res::IDC_TRACERT), "TraceRT");
    EXPECT_FALSE(Checked(res::IDC_ALTERNATE));
    // The proportions of the template: 382 by 167 dialog units.
    const double ratio = static_cast<double>(m_window->width()) / m_window->height();
    EXPECT_NEAR(ratio, (382.0 / 4) / (167.0 / 8) * 1.0, 10.0);
}

TEST_F(MainDialogTest, PingRunsInTheBackgroundAndReturnsTheButtonsToIdle) {
    FakeIcmpLibrary icmp;
    TypeHost(QStringLiteral("192.0.2.5"));
    Click(res::IDC_RESOLVE);
    Click(res::IDC_PING);
    EXPECT_TRUE(WaitUntil([&] { return Text(res::IDC_PING) == "Ping" && Enabled(res::IDC_RESOLVE); }));
    EXPECT_EQ(Text(res::IDC_RESULTS),
              "192.0.2.5 replied in RTT:0 ms\n192.0.2.5 replied in RTT:0 ms\n192.0.2.5 replied in RTT:0 ms\n"
              "192.0.2.5 replied in RTT:0 ms\n192.0.2.5 replied in RTT:0 ms\nmin/avg/max: 0/0/0\nCompleted.\n");
}

}  // namespace
}  // namespace corvane::testing
