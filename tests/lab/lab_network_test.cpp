// Checks of the lab itself, so that a failing resolve, ping or traceroute test points at the
// program under test and not at its test bench.

#include "tests/lab/lab_network.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RunCommandTest, CollectsOutputAndStatus) {
    CommandResult ok = RunCommand({"printf", "one\\ntwo\\n"}, 5s);
    EXPECT_TRUE(ok.Ok()) << ok.Describe();
    EXPECT_EQ(ok.out, "one\ntwo\n");

    CommandResult failed = RunCommand({"ls", "/corvane-lab-no-such-path"}, 5s);
    EXPECT_EQ(failed.exit_code, 2);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("corvane-lab-no-such-path"), std::string::npos) << failed.err;

    CommandResult missing = RunCommand({"corvane-lab-no-such-program"}, 5s);
    EXPECT_EQ(missing.exit_code, 127);
    EXPECT_NE(missing.err.find("corvane-lab-no-such-program"), std::string::npos) << missing.err;
}

// More output than a pipe holds must not stall the program or the reader.
TEST(RunCommandTest, ReadsOutputLargerThanAPipe) {
    CommandResult result = RunCommand({"seq", "1", "100000"}, 10s);
    ASSERT_TRUE(result.Ok()) << result.Describe();
    EXPECT_EQ(result.out.size(), 588895u);
    EXPECT_EQ(result.out.substr(result.out.size() - 7), "100000\n");
}

TEST(RunCommandTest, KillsAProgramPastItsLimit) {
    CommandResult result = RunCommand({"sleep", "30"}, 200ms);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_LT(result.elapsed, 5s);
}

class LabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
    }
};

bool NamespaceExists(const std::string& ns) { return fs::exists(fs::path("/run/netns") / ns); }

// client -- router -- server, each link with its own IPv4 and IPv6 prefix: the shape ping
// and traceroute tests build on.
TEST_F(LabTest, RouterForwardsBetweenLinksOnlyOnceForwardingIsOn) {
    Lab lab("cvself");
    for (const char* host : {"client", "router", "server"}) lab.AddHost(host);
    lab.Connect({"client", "198.51.100.2/24", "2001:db8:1::2/64"}, {"router", "198.51.100.1/24", "2001:db8:1::1/64"});
    LinkNames far = lab.Connect({"router", "203.0.113.1/24", "2001:db8:2::1/64"},
                                {"server", "203.0.113.2/24", "2001:db8:2::2/64"});
    EXPECT_EQ(far.a_interface, "eth1");  // the router's second interface
    EXPECT_EQ(far.b_interface, "eth0");
    lab.AddRoute("client", "default", "198.51.100.1");
    lab.AddRoute("client", "default", "2001:db8:1::1");
    lab.AddRoute("server", "default", "203.0.113.1");
    lab.AddRoute("server", "default", "2001:db8:2::1");

    auto ping = [&](const std::string& target) {
        return lab.Run("client", {"ping", "-n", "-c", "1", "-W", "1", target}, 5s);
    };
    EXPECT_FALSE(ping("203.0.113.2").Ok()) << "reached the far link through a router that does not forward";

    lab.EnableForwarding("router");
    CommandResult v4 = ping("203.0.113.2");
    EXPECT_TRUE(v4.Ok()) << v4.Describe() << v4.out;
    CommandResult v6 = ping("2001:db8:2::2");
    EXPECT_TRUE(v6.Ok()) << v6.Describe() << v6.out;
}

TEST_F(LabTest, TeardownRemovesNamespacesFilesAndProcesses) {
    std::vector<std::string> namespaces;
    pid_t sleeper_pid = -1;
    {
        Lab lab("cvself");
        namespaces = {lab.AddHost("dns"), lab.AddHost("client")};
        lab.Connect({"dns", "198.51.100.1/24", ""}, {"client", "198.51.100.2/24", ""});
        lab.StartDns("dns", "198.51.100.1", DnsZone{"lab.test", {{"a.lab.test", {"192.0.2.1"}}}, {}});
        lab.SetResolver("client", ResolverSetup{{"198.51.100.1"}, {}, {}});
        sleeper_pid = lab.Start("client", {"sleep", "30"}, "sleep.out").Pid();
        ASSERT_TRUE(fs::exists("/etc/netns/" + namespaces[1] + "/resolv.conf"));
        ASSERT_EQ(::kill(sleeper_pid, 0), 0);
    }
    for (const auto& ns : namespaces) {
        EXPECT_FALSE(NamespaceExists(ns)) << ns;
        EXPECT_FALSE(fs::exists("/etc/netns/" + ns)) << ns;
    }
    EXPECT_NE(::kill(sleeper_pid, 0), 0) << "a process of the lab outlived it";
}

// A crashed run with the same pid leaves its namespace and files behind; a new lab must
// clear them instead of failing to create the namespace.
TEST_F(LabTest, AddHostClearsStaleNamespaceOfTheSameName) {
    Lab lab("cvself");
    const std::string ns = lab.NamespaceFor("client");
    ASSERT_TRUE(RunCommand({FindProgram("ip"), "netns", "add", ns}, 5s).Ok());
    fs::create_directories("/etc/netns/" + ns);
    std::ofstream("/etc/netns/" + ns + "/stale") << "left by a crashed run\n";

    EXPECT_EQ(lab.AddHost("client"), ns);
    EXPECT_TRUE(NamespaceExists(ns));
    EXPECT_FALSE(fs::exists("/etc/netns/" + ns + "/stale"));
}

// The resolver files are what programs in the host read as /etc/resolv.conf and /etc/hosts.
TEST_F(LabTest, ResolverFilesReplaceTheMachinesInsideTheHost) {
    Lab lab("cvself");
    lab.AddHost("client");
    lab.SetResolver("client", ResolverSetup{{"198.51.100.1"}, {}, {"192.0.2.99 pinned.lab.test"}});

    CommandResult resolv = lab.Run("client", {"cat", "/etc/resolv.conf"});
    EXPECT_EQ(resolv.out, "nameserver 198.51.100.1\n") << resolv.Describe();
    CommandResult hosts = lab.Run("client", {"getent", "hosts", "pinned.lab.test"});
    EXPECT_EQ(hosts.out, "192.0.2.99      pinned.lab.test\n") << hosts.Describe();
}

}  // namespace
}  // namespace corvane::lab
