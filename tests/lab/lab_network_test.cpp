// Checks of the lab itself, so that a failing resolve, ping or traceroute test points at the
// program under test and not at its test bench.

#include "tests/lab/lab_network.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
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

// The lab's addresses: links on 198.18.0.0/15 and fd00::/8, no host beyond the lab.
const Endpoint kNearClient{"client", "198.18.1.2/24", "fd00:1::2/64"};
const Endpoint kNearRouter{"router", "198.18.1.1/24", "fd00:1::1/64"};
const Endpoint kFarRouter{"router", "198.18.2.1/24", "fd00:2::1/64"};
const Endpoint kFarServer{"server", "198.18.2.2/24", "fd00:2::2/64"};
const Endpoint kDnsServer{"dns", "198.18.0.1/24", ""};
const Endpoint kDnsClient{"client", "198.18.0.2/24", ""};

// client -- router -- server, each link with its own IPv4 and IPv6 prefix: the shape ping
// and traceroute tests build on.
TEST_F(LabTest, RouterForwardsBetweenLinksOnlyOnceForwardingIsOn) {
    Lab lab("cvself");
    for (const char* host : {"client", "router", "server"}) lab.AddHost(host);
    lab.Connect(kNearClient, kNearRouter);
    LinkNames far = lab.Connect(kFarRouter, kFarServer);
    EXPECT_EQ(far.a_interface, "eth1");  // the router's second interface
    EXPECT_EQ(far.b_interface, "eth0");
    // Both families' routes at once, and one by one.
    lab.AddRoutes("client", {{"default", WithoutPrefix(kNearRouter.ipv4)}, {"default", WithoutPrefix(kNearRouter.ipv6)}});
    lab.AddRoute("server", "default", WithoutPrefix(kFarRouter.ipv4));
    lab.AddRoute("server", "default", WithoutPrefix(kFarRouter.ipv6));

    auto ping = [&](const std::string& target) {
        return lab.Run("client", {"ping", "-n", "-c", "1", "-W", "1", target}, 5s);
    };
    const std::string server_v4 = WithoutPrefix(kFarServer.ipv4);
    EXPECT_FALSE(ping(server_v4).Ok()) << "reached the far link through a router that does not forward";

    lab.EnableForwarding("router");
    CommandResult v4 = ping(server_v4);
    EXPECT_TRUE(v4.Ok()) << v4.Describe() << v4.out;
    CommandResult v6 = ping(WithoutPrefix(kFarServer.ipv6));
    EXPECT_TRUE(v6.Ok()) << v6.Describe() << v6.out;
}

TEST_F(LabTest, TeardownRemovesNamespacesFilesAndProcesses) {
    std::vector<std::string> namespaces;
    pid_t sleeper_pid = -1;
    {
        Lab lab("cvself");
        namespaces = {lab.AddHost("dns"), lab.AddHost("client")};
        lab.Connect(kDnsServer, kDnsClient);
        const std::string server = WithoutPrefix(kDnsServer.ipv4);
        lab.StartDns("dns", server, DnsZone{"lab.test", {{"a.lab.test", {"198.18.3.1"}}}, {}});
        lab.SetResolver("client", ResolverSetup{{server}, {}, {}});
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

// A host's sysctls are its namespace's own: setting one changes it as the host's programs
// see it, and neither in another host nor on the machine.
TEST_F(LabTest, SysctlsBelongToTheirHostAlone) {
    Lab lab("cvself");
    lab.AddHost("one");
    lab.AddHost("other");
    const std::string key = "net.ipv4.ip_default_ttl";
    const std::string file = "/proc/sys/net/ipv4/ip_default_ttl";
    auto machine = [&] {
        std::ifstream in(file);
        std::string value;
        std::getline(in, value);
        return value;
    };
    const std::string before = machine();
    const std::string other_before = lab.Sysctl("other", key);
    const std::string value = before == "99" ? "98" : "99";

    lab.SetSysctl("one", key, value);
    EXPECT_EQ(lab.Sysctl("one", key), value);
    CommandResult seen = lab.Run("one", {"cat", file});
    EXPECT_EQ(seen.out, value + "\n") << seen.Describe();
    EXPECT_EQ(lab.Sysctl("other", key), other_before);
    EXPECT_EQ(machine(), before);
}

// The resolver files are what programs in the host read as /etc/resolv.conf and /etc/hosts.
TEST_F(LabTest, ResolverFilesReplaceTheMachinesInsideTheHost) {
    Lab lab("cvself");
    lab.AddHost("client");
    const std::string server = WithoutPrefix(kDnsServer.ipv4);
    const std::string pinned = "198.18.3.99";
    lab.SetResolver("client", ResolverSetup{{server}, {}, {pinned + " pinned.lab.test"}});

    CommandResult resolv = lab.Run("client", {"cat", "/etc/resolv.conf"});
    EXPECT_EQ(resolv.out, "nameserver " + server + "\n") << resolv.Describe();
    CommandResult hosts = lab.Run("client", {"getent", "hosts", "pinned.lab.test"});
    // getent pads the address to a column of 15 characters and a blank.
    std::string padded = pinned;
    padded.resize(std::max<size_t>(pinned.size() + 1, 16), ' ');
    EXPECT_EQ(hosts.out, padded + "pinned.lab.test\n") << hosts.Describe();
}

// IPv6 in the zone: names with AAAA records only (with and without a reverse name), and the
// reverse name of an IPv6 address, as the system resolver of a lab host sees them.
TEST_F(LabTest, ZoneServesIpv6OnlyNamesAndIpv6ReverseNames) {
    Lab lab("cvself");
    lab.AddHost("dns");
    lab.AddHost("client");
    lab.Connect({"dns", "", "fd00:3::1/64"}, {"client", "", "fd00:3::2/64"});
    const std::string named = "fd00:3::10";
    const std::string unnamed = "fd00:3::20";
    lab.StartDns("dns", "fd00:3::1",
                 DnsZone{"lab.test", {{"six.lab.test", {named}}, {"six-bare.lab.test", {unnamed}, false}}, {}});
    lab.SetResolver("client", ResolverSetup{{"fd00:3::1"}, {}, {}});

    for (const auto& [name, address] : {std::pair{"six.lab.test", named}, std::pair{"six-bare.lab.test", unnamed}}) {
        const CommandResult v6 = lab.Run("client", {"getent", "ahostsv6", name});
        EXPECT_TRUE(v6.Ok() && v6.out.find(address) == 0) << name << ": " << v6.Describe() << v6.out;
        const CommandResult v4 = lab.Run("client", {"getent", "ahostsv4", name});
        EXPECT_FALSE(v4.Ok()) << name << " has an IPv4 address: " << v4.out;
    }
    const CommandResult reverse = lab.Run("client", {"getent", "hosts", named});
    EXPECT_NE(reverse.out.find("six.lab.test"), std::string::npos) << reverse.Describe() << lab.DnsLog();
    EXPECT_FALSE(lab.Run("client", {"getent", "hosts", unnamed}).Ok()) << "a reverse name for the bare name's address";
}

}  // namespace
}  // namespace corvane::lab
