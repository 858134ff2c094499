// Own IP against a scripted resolver and socket layer.

#include <gtest/gtest.h>

#include "core/text_conversion.h"
#include "local/own_ip.h"
#include "sys/errors.h"
#include "sys/winsock.h"
#include "tests/support/fake_resolver.h"
#include "tests/support/narrow.h"

namespace {

using corvane::CNotSupportedException;
using corvane::DialogShared;
using corvane::ReportOwnIp;
using corvane::testing::FakeResolver;
using corvane::testing::ScopedEntryOverride;

using corvane::testing::Narrow;

struct SocketLayerLog {
    int startResult = 0;
    sys::WORD grantedVersion = 0x0101;
    int starts = 0;
    int cleanups = 0;
};
SocketLayerLog* g_sockets = nullptr;

int FakeStartup(sys::WORD, sys::WSADATA* data) {
    ++g_sockets->starts;
    data->wVersion = g_sockets->grantedVersion;
    return g_sockets->startResult;
}

int FakeCleanup() {
    ++g_sockets->cleanups;
    return 0;
}

class OwnIpTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_sockets = &m_sockets;
        m_resolver.SetHostName("box");
        m_dialog.output.Assign(u"an earlier report\r\n");
    }
    void TearDown() override { g_sockets = nullptr; }

    SocketLayerLog m_sockets;
    ScopedEntryOverride m_startup{sys::kSocketModule, "WSAStartup", sys::AsFarProc(&FakeStartup)};
    ScopedEntryOverride m_cleanup{sys::kSocketModule, "WSACleanup", sys::AsFarProc(&FakeCleanup)};
    FakeResolver m_resolver;
    DialogShared m_dialog;
};

TEST_F(OwnIpTest, ListsEachAddressWithItsReverseNameWhereThereIsOne) {
    m_resolver.AddHost("box", {"192.0.2.10", "198.51.100.20", "203.0.113.30"});
    m_resolver.AddReverse("192.0.2.10", "box.example.test");
    m_resolver.AddReverse("203.0.113.30", "");
    EXPECT_EQ(ReportOwnIp(m_dialog), 3);
    EXPECT_EQ(Narrow(m_dialog.output.Text()),
              "  1\tbox.example.test [192.0.2.10]\r\n"
              "  2\t198.51.100.20\r\n"
              "  3\t [203.0.113.30]\r\n");
    EXPECT_EQ(m_sockets.starts, 1);
    EXPECT_EQ(m_sockets.cleanups, 1);
}

TEST_F(OwnIpTest, NoNameOrNoAddressesGiveAnEmptyReport) {
    m_resolver.SetHostName("box", /*fails=*/true);
    EXPECT_EQ(ReportOwnIp(m_dialog), 0);
    EXPECT_TRUE(m_dialog.output.Empty());

    m_resolver.SetHostName("unknown-box");
    m_dialog.output.Assign(u"x");
    EXPECT_EQ(ReportOwnIp(m_dialog), 0);
    EXPECT_TRUE(m_dialog.output.Empty());
    EXPECT_EQ(m_sockets.cleanups, 2);
}

TEST_F(OwnIpTest, ASocketLayerThatRefusesVersionOneOneLeavesTheReportAlone) {
    m_resolver.AddHost("box", {"192.0.2.10"});
    m_sockets.startResult = static_cast<int>(sys::WSASYSNOTREADY);
    EXPECT_THROW(ReportOwnIp(m_dialog), CNotSupportedException);
    EXPECT_EQ(m_sockets.cleanups, 0);  // nothing was started

    m_sockets.startResult = 0;
    m_sockets.grantedVersion = 0x0202;
    EXPECT_THROW(ReportOwnIp(m_dialog), CNotSupportedException);
    EXPECT_EQ(m_sockets.cleanups, 1);  // the start that did happen is balanced
    EXPECT_EQ(Narrow(m_dialog.output.Text()), "an earlier report\r\n");
}

}  // namespace
