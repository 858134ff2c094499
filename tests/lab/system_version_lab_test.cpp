// Resolve keeps its direct DNS query stage whatever kernel release the machine reports:
// `corvane-cli resolve` runs under `setarch --uname-2.6`, which makes uname give a 2.6
// release, against a lab name server.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/lab/lab_network.h"
#include "tests/lab/text_pattern.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;

const Endpoint kServer{"dns", "198.18.60.1/24", ""};
const Endpoint kClient{"client", "198.18.60.2/24", ""};
const char kName[] = "www.version.test";
const char kAddress[] = "198.18.61.5";

class SystemVersionLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!Lab::Available(&why)) GTEST_SKIP() << why;
        if (FindProgram("setarch").empty()) GTEST_SKIP() << "setarch (util-linux) is not installed";
        m_lab = std::make_unique<Lab>("cvver");
        m_lab->AddHost(kServer.host);
        m_lab->AddHost(kClient.host);
        m_lab->Connect(kServer, kClient);
        m_lab->StartDns(kServer.host, WithoutPrefix(kServer.ipv4), DnsZone{"version.test", {{kName, {kAddress}}}, {}});
        m_lab->SetResolver(kClient.host, ResolverSetup{{WithoutPrefix(kServer.ipv4)}, {}, {}});
    }

    // argv in the client, with uname reporting a 2.6 kernel.
    CommandResult RunOnOldKernel(const std::vector<std::string>& argv) const {
        utsname names{};
        ::uname(&names);
        std::vector<std::string> full{"setarch", names.machine, "--uname-2.6"};
        full.insert(full.end(), argv.begin(), argv.end());
        return m_lab->Run(kClient.host, full, 30s);
    }

    std::unique_ptr<Lab> m_lab;
};

TEST_F(SystemVersionLabTest, ResolveRunsTheDirectQueryStageOnAnOldKernelRelease) {
    const CommandResult release = RunOnOldKernel({"uname", "-r"});
    ASSERT_EQ(release.out.rfind("2.6.", 0), 0u) << "setarch did not change the release: " << release.Describe()
                                                << release.out;

    const TextPattern time_line(R"(Time: [0-9]+\.[0-9]{3} ms)");
    const CommandResult full = RunOnOldKernel({CORVANE_CLI_PATH, "resolve", kName});
    const std::vector<std::string> lines = Lines(full.out);
    ASSERT_GE(lines.size(), 3u) << full.out << full.Describe();
    EXPECT_EQ(lines[lines.size() - 3], "Alternate 2 (W2KPro and up):") << full.out;
    EXPECT_EQ(lines[lines.size() - 2], std::string("Addr (IPv4): ") + kAddress) << full.out;
    EXPECT_TRUE(time_line.Matches(lines.back())) << full.out;
    EXPECT_EQ(full.exit_code, 0) << full.Describe();

    // The direct stage alone, which the option box would not offer below version 5.
    const CommandResult alone = RunOnOldKernel({CORVANE_CLI_PATH, "resolve", "--alternate", kName});
    const std::vector<std::string> alone_lines = Lines(alone.out);
    ASSERT_EQ(alone_lines.size(), 4u) << alone.out << alone.Describe();
    EXPECT_EQ(alone_lines[0], std::string("Name: \"") + kName + "\"");
    EXPECT_EQ(alone_lines[1], "Alternate 2 (W2KPro and up):");
    EXPECT_EQ(alone_lines[2], std::string("Addr (IPv4): ") + kAddress);
    EXPECT_TRUE(time_line.Matches(alone_lines[3])) << alone.out;
    EXPECT_EQ(alone.exit_code, 0) << alone.Describe();
}

}  // namespace
}  // namespace corvane::lab
