// Randomised interleavings of what can happen while a worker runs: its notifications,
// Stop, Own IP, a new run, and closing the window, with echoes that answer after random
// delays. Run under the thread sanitizer, any race between the window and a worker is
// reported; in every build, no line may follow "Stopped." and nothing may hang.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "app/corvane_dlg.h"
#include "res/resources.h"
#include "sys/winsock.h"
#include "tests/gui/dialog_fixture.h"
#include "tests/support/fake_icmp_module.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 200;

class WorkerRaceTest : public DialogFixture {
protected:
    std::vector<ScriptedEcho> RandomEchoes(std::mt19937& random) {
        std::uniform_int_distribution<int> delay(0, 6);
        std::uniform_int_distribution<int> outcome(0, 5);
        std::vector<ScriptedEcho> echoes;
        for (int i = 0; i < 120; ++i) {
            ScriptedEcho echo = outcome(random) == 0 ? ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT)
                                                     : ScriptedEcho::Answer(static_cast<sys::DWORD>(i % 7));
            echo.delay = std::chrono::milliseconds(delay(random));
            echoes.push_back(echo);
        }
        return echoes;
    }

    void Pump(std::mt19937& random) {
        std::uniform_int_distribution<int> wait(0, 8);
        m_driver->ProcessEventsFor(std::chrono::milliseconds(wait(random)));
    }

    FakeIcmpLibrary m_icmp;
};

TEST_F(WorkerRaceTest, StopCloseOwnIpAndNotificationsInRandomOrder) {
    std::mt19937 random(20261215);
    int stops = 0;
    int closes = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        m_icmp.Script(RandomEchoes(random));
        TypeHost("192.0.2.9");
        Click(res::IDC_RESOLVE);
        const bool trace = random() % 2 == 0;
        const int button = trace ? res::IDC_TRACERT : res::IDC_PING;
        Click(button);

        std::uniform_int_distribution<int> action(0, 9);
        bool ended = false;
        for (int step = 0; step < 6 && !ended; ++step) {
            Pump(random);
            switch (action(random)) {
            case 0:
            case 1:
                Click(res::IDC_OWN_IP);
                break;
            case 2:
            case 3:
            case 4:
                if (Text(button) == "Stop") {
                    Click(button);
                    ++stops;
                    // From the Stop on, nothing is appended, whatever the worker still does.
                    const std::u16string stopped = m_dialog->Output();
                    ASSERT_GE(stopped.size(), 10u);
                    EXPECT_EQ(stopped.substr(stopped.size() - 10), u"Stopped.\r\n");
                    Pump(random);
                    m_driver->ProcessEventsFor(10ms);
                    EXPECT_EQ(m_dialog->Output(), stopped);
                    ended = true;
                }
                break;
            case 5:
                CloseDialog();
                ++closes;
                OpenDialog();
                ended = true;
                break;
            default:
                break;
            }
        }
        if (!ended) {
            // Let the run finish (or stop it when it is slow) before the next round.
            if (!WaitUntil([&] { return Text(button) != "Stop"; }, 2s)) {
                Click(button);
                ++stops;
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return Enabled(res::IDC_RESOLVE); })) << "the window stayed busy";
    }
    CloseDialog();
    OpenDialog();
    EXPECT_GT(stops, 0);
    EXPECT_GT(closes, 0);
}

}  // namespace
}  // namespace corvane::testing
