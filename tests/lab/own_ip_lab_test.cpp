// What the machine's own name resolves to, seen through `corvane-cli ownip` and the legacy
// resolver line of `corvane-cli resolve`: the IPv4 addresses of the interfaces that are up,
// as Windows answers, whatever the hosts file or the name server says about the name. The
// client has two links, a second address on one of them without a reverse name, a third
// link that is down, and a hosts file that maps its name to 127.0.1.1 as a stock Debian
// installation does; a name server gives the reverse names and a different address for
// the client's name in its zone.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/lab/lab_network.h"
#include "tests/lab/shared_lab.h"
#include "tests/lab/text_pattern.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif
#ifndef CORVANE_WITH_HOST_NAME_PATH
#error "CORVANE_WITH_HOST_NAME_PATH must name the with_host_name helper"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;

struct OwnIpPlan {
    std::string host_name = "labbox";
    std::string domain = "own.test";
    Endpoint dns{"dns", "198.18.10.1/24", ""};
    Endpoint client_to_dns{"client", "198.18.10.2/24", ""};
    Endpoint peer{"peer", "198.18.20.1/24", ""};
    Endpoint client_to_peer{"client", "198.18.20.2/24", ""};
    // On the peer link beside its first address, with no reverse name anywhere.
    std::string extra_address = "198.18.30.2/24";
    // A link whose client end is down: its address is not the machine's to list.
    Endpoint down_peer{"peer", "198.18.40.1/24", ""};
    Endpoint client_down{"client", "198.18.40.2/24", ""};
    std::string first_reverse_name = "box.own.test";
    std::string second_reverse_name = "box-b.own.test";
    // What the name server says the client's name in its zone is.
    std::string zone_address = "198.18.99.9";
    // The loopback address a stock Debian hosts file gives the machine's name.
    std::string hosts_file_address = "127.0.1.1";
    // A host with loopback alone.
    std::string lonely_host = "lonely";

    std::string DnsAddress() const { return WithoutPrefix(dns.ipv4); }
    std::string First() const { return WithoutPrefix(client_to_dns.ipv4); }
    std::string Second() const { return WithoutPrefix(client_to_peer.ipv4); }
    std::string Extra() const { return WithoutPrefix(extra_address); }
    std::string Down() const { return WithoutPrefix(client_down.ipv4); }
};

const OwnIpPlan& Plan() {
    static const OwnIpPlan plan;
    return plan;
}

class OwnIpLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        try {
            m_lab = &SharedLab("own-ip", "cvown", [](Lab& lab) {
                const OwnIpPlan& plan = Plan();
                for (const char* host : {"dns", "client", "peer"}) lab.AddHost(host);
                lab.AddHost(plan.lonely_host);
                lab.Connect(plan.client_to_dns, plan.dns);
                const LinkNames peer_link = lab.Connect(plan.client_to_peer, plan.peer);
                const LinkNames down_link = lab.Connect(plan.client_down, plan.down_peer);
                RunOrThrow(lab, "client", {"ip", "addr", "add", plan.extra_address, "dev", peer_link.a_interface});
                RunOrThrow(lab, "client", {"ip", "link", "set", down_link.a_interface, "down"});

                DnsZone zone{plan.domain, {}, {}};
                zone.hosts.push_back({plan.first_reverse_name, {plan.First()}});
                zone.hosts.push_back({plan.second_reverse_name, {plan.Second()}});
                zone.hosts.push_back({plan.host_name + "." + plan.domain, {plan.zone_address}, /*reverse=*/false});
                lab.StartDns("dns", plan.DnsAddress(), zone);
                lab.SetResolver("client", ResolverSetup{{plan.DnsAddress()},
                                                         {plan.domain},
                                                         {plan.hosts_file_address + " " + plan.host_name}});
                lab.SetResolver(plan.lonely_host, ResolverSetup{});
            });
        } catch (const LabError& error) {
            FAIL() << error.what();
        }
    }

    static void RunOrThrow(const Lab& lab, const std::string& host, const std::vector<std::string>& argv) {
        const CommandResult result = lab.Run(host, argv);
        if (!result.Ok()) throw LabError(argv[0] + " in " + host + ": " + result.Describe());
    }

    // argv run in host under the host name `name`.
    CommandResult RunNamed(const std::string& host, const std::string& name, std::vector<std::string> argv) {
        argv.insert(argv.begin(), {CORVANE_WITH_HOST_NAME_PATH, name});
        return m_lab->Run(host, argv, 30s);
    }

    Lab* m_lab = nullptr;
};

TEST_F(OwnIpLabTest, ListsTheAddressesOfTheInterfacesThatAreUpWithTheirReverseNames) {
    const OwnIpPlan& plan = Plan();
    // The lab's promises: the kernel lists the client's addresses in the plan's order, the
    // link that is down among them; the C library answers the client's name from the hosts
    // file with a loopback address; only the two link addresses have reverse names.
    const CommandResult addresses = m_lab->Run("client", {"ip", "-4", "-o", "addr", "show"});
    std::vector<std::string> listed;
    for (const auto& line : Lines(addresses.out)) {
        std::istringstream fields(line);
        std::string index, interface, family, address;
        fields >> index >> interface >> family >> address;
        listed.push_back(WithoutPrefix(address));
    }
    ASSERT_EQ(listed, (std::vector<std::string>{"127.0.0.1", plan.First(), plan.Second(), plan.Extra(), plan.Down()}))
        << addresses.Describe() << addresses.out;
    const CommandResult by_name = RunNamed("client", plan.host_name, {"getent", "hosts", plan.host_name});
    std::istringstream entry(by_name.out);
    std::string entry_address, entry_name;
    entry >> entry_address >> entry_name;
    ASSERT_EQ(entry_address + " " + entry_name, plan.hosts_file_address + " " + plan.host_name)
        << by_name.Describe() << by_name.out;
    for (const auto& [address, name] : {std::pair{plan.First(), plan.first_reverse_name},
                                        std::pair{plan.Second(), plan.second_reverse_name}}) {
        const CommandResult reverse = m_lab->Run("client", {"getent", "hosts", address});
        ASSERT_NE(reverse.out.find(" " + name), std::string::npos) << reverse.Describe() << reverse.out;
    }
    const CommandResult unnamed = m_lab->Run("client", {"getent", "hosts", plan.Extra()});
    ASSERT_EQ(unnamed.exit_code, 2) << "the extra address has a name: " << unnamed.out;

    const CommandResult run = RunNamed("client", plan.host_name, {CORVANE_CLI_PATH, "ownip"});
    EXPECT_EQ(run.out, "  1\t" + plan.first_reverse_name + " [" + plan.First() + "]\n" +
                           "  2\t" + plan.second_reverse_name + " [" + plan.Second() + "]\n" +
                           "  3\t" + plan.Extra() + "\n");
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
}

// Only the name gethostname gives, in any case and with or without the final dot, is the
// machine's; any other name, the same name in the search domain too, goes to the resolver.
TEST_F(OwnIpLabTest, OnlyTheMachinesOwnNameResolvesToItsInterfaces) {
    const OwnIpPlan& plan = Plan();
    struct Case {
        std::string name;
        std::string first_address;
    };
    const std::vector<Case> cases{
        {plan.host_name, plan.First()},
        {"LabBox", plan.First()},
        {plan.host_name + ".", plan.First()},
        {plan.host_name + "." + plan.domain, plan.zone_address},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("resolving " + c.name);
        const CommandResult run = RunNamed("client", plan.host_name, {CORVANE_CLI_PATH, "resolve", c.name});
        ASSERT_FALSE(run.timed_out) << run.Describe();
        std::vector<std::string> legacy;
        for (const auto& line : Lines(run.out)) {
            if (line.rfind("Alternate resolution: ", 0) == 0) legacy.push_back(line);
        }
        EXPECT_EQ(legacy, std::vector<std::string>{"Alternate resolution: " + c.first_address}) << run.out;
    }
}

// With nothing but loopback up, the machine's name gives the loopback address, as on a
// Windows machine without a network adapter.
TEST_F(OwnIpLabTest, AMachineWithLoopbackAloneListsItsLoopbackAddress) {
    const CommandResult run = RunNamed(Plan().lonely_host, Plan().lonely_host, {CORVANE_CLI_PATH, "ownip"});
    EXPECT_EQ(run.out, "  1\tlocalhost [127.0.0.1]\n");
    EXPECT_EQ(run.exit_code, 0) << run.Describe();
}

}  // namespace
}  // namespace corvane::lab
