// This machine's IPv6 addresses as Own IP lists them (local/own_ipv6.h), in a lab host with
// two links that are up, one that is down, a loopback address, and a name server that
// names one address and leaves another without a reverse name. A helper program prints the
// lines inside the host, with the host's resolver files.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lab/lab_network.h"
#include "tests/lab/shared_lab.h"

#ifndef CORVANE_OWN_IPV6_LINES_PATH
#error "CORVANE_OWN_IPV6_LINES_PATH must name the own_ipv6_lines helper"
#endif

namespace corvane::lab {
namespace {

const char kNamed[] = "fd00:62:1::10";     // on the link to the name server, with a reverse name
const char kUnnamed[] = "fd00:62:2::20";   // on the link to the peer, without one
const char kDown[] = "fd00:62:3::30";      // on a link that is down
const char kDnsServer[] = "fd00:62:1::1";
const char kName[] = "box.own6.test";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(OwnIpv6LabTest, GlobalFirstThenLinkLocalWithItsInterfaceSkippingDownLinks) {
    std::string why;
    if (!Lab::Available(&why)) GTEST_SKIP() << why;
    Lab lab("cvown6");
    for (const char* host : {"box", "dns", "peer"}) lab.AddHost(host);
    const LinkNames toDns = lab.Connect({"box", "", std::string(kNamed) + "/64"}, {"dns", "", std::string(kDnsServer) + "/64"});
    const LinkNames toPeer = lab.Connect({"box", "", std::string(kUnnamed) + "/64"}, {"peer", "", "fd00:62:2::1/64"});
    const LinkNames down = lab.Connect({"box", "", std::string(kDown) + "/64"}, {"peer", "", "fd00:62:3::1/64"});
    ASSERT_TRUE(lab.Run("box", {"ip", "link", "set", down.a_interface, "down"}).Ok());
    lab.StartDns("dns", kDnsServer, DnsZone{"own6.test", {{kName, {kNamed}}}, {}});
    lab.SetResolver("box", ResolverSetup{{kDnsServer}, {}, {}});

    const CommandResult run = lab.Run("box", {CORVANE_OWN_IPV6_LINES_PATH}, std::chrono::seconds(30));
    ASSERT_TRUE(run.Ok()) << run.Describe();
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out << lab.DnsLog();
    EXPECT_EQ(lines[0], std::string("  1\t") + kName + " [" + kNamed + "]");
    EXPECT_EQ(lines[1], std::string("  2\t") + kUnnamed);
    // Link-local addresses last, each with the interface it belongs to; none of the link
    // that is down (the kernel has taken its link-local address away), nor loopback.
    const std::regex linkLocal("  [34]\tfe80::[0-9a-f:]+%(eth[0-9]+)");
    std::vector<std::string> interfaces;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, linkLocal)) << lines[i];
        interfaces.push_back(match[1]);
    }
    EXPECT_EQ(interfaces, (std::vector<std::string>{toDns.a_interface, toPeer.a_interface}));
    EXPECT_EQ(run.out.find(kDown), std::string::npos) << run.out;
}

}  // namespace
}  // namespace corvane::lab
