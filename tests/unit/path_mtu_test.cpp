// The path MTU search through the echo library, against a scripted library in the module
// table that plays a path: links of given MTUs, routers that say "too big" with the
// next-hop MTU (as Linux reports it), without it (as Windows' records have it), or not at
// all (a black hole), and routers that answer nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sys/errors.h"
#include "tests/support/fake_icmp_module.h"
#include "trace/path_mtu.h"

namespace corvane {
namespace {

using testing::FakeIcmpLibrary;
using testing::ScriptedEcho;
using testing::ScriptedEcho6;

// How the router in front of a narrower link tells the sender.
enum class Tells { Figure, NoFigure, Nothing };

// hop i (1-based) is reached over link i, of mtus[i - 1]; the last hop is the destination.
struct Path {
    std::vector<sys::DWORD> mtus;
    Tells tells = Tells::Figure;
    std::vector<int> silentHops = {};    // answer nothing at all
    std::vector<int> blackHoleHops = {};  // routers that keep "too big" to themselves
    sys::DWORD bogusFigure = 0;           // said in place of the real figure, when set
};

constexpr sys::DWORD kTimeoutMs = 700;

sys::IPAddr Node4(int hop) {
    const std::uint8_t bytes[4] = {198, 51, 100, static_cast<std::uint8_t>(hop)};
    sys::IPAddr address;
    std::memcpy(&address, bytes, 4);
    return address;
}

std::array<std::uint8_t, 16> Node6(int hop) {
    return {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(hop)};
}

bool Has(const std::vector<int>& hops, int hop) {
    return std::find(hops.begin(), hops.end(), hop) != hops.end();
}

// What the path does with a probe of `size` bytes and `ttl`: the hop that answers (0: the
// host refuses it), the status, the figure; none when it vanishes.
struct Fate {
    int hop = 0;
    sys::DWORD status = 0;
    sys::DWORD figure = 0;
    bool vanished = false;
};

Fate Walk(const Path& path, sys::BYTE ttl, sys::DWORD size, bool dontFragment) {
    const int last = static_cast<int>(path.mtus.size());
    const int target = std::min<int>(ttl, last);
    for (int link = 1; link <= target; ++link) {
        if (dontFragment && size > path.mtus[link - 1]) {
            const int router = link - 1;  // 0: the host itself
            if (router > 0 && (path.tells == Tells::Nothing || Has(path.blackHoleHops, router))) {
                return {router, 0, 0, true};
            }
            const bool figure = path.tells == Tells::Figure;
            const sys::DWORD said = path.bogusFigure != 0 && router > 0 ? path.bogusFigure : path.mtus[link - 1];
            return {router, sys::IP_PACKET_TOO_BIG, figure ? said : 0, false};
        }
    }
    if (Has(path.silentHops, target)) {
        return {target, 0, 0, true};
    }
    return {target, target == last ? sys::IP_SUCCESS : sys::IP_TTL_EXPIRED_TRANSIT, 0, false};
}

class PathMtuTest : public ::testing::Test {
protected:
    void Play(const Path& path) {
        m_icmp.Respond([path](const testing::SeenEcho& seen) {
            const Fate fate = Walk(path, seen.options.Ttl, static_cast<sys::DWORD>(seen.request.size()) + kEchoHeadersV4,
                                   (seen.options.Flags & sys::IP_FLAG_DF) != 0);
            ScriptedEcho echo = fate.vanished ? ScriptedEcho::Failure(0, sys::IP_REQ_TIMED_OUT)
                                : fate.hop == 0 ? ScriptedEcho::Failure(0, sys::IP_PACKET_TOO_BIG)
                                                : ScriptedEcho::Answer(1, Node4(fate.hop), fate.status);
            echo.nextHopMtu = fate.figure;
            return echo;
        });
        m_icmp.Respond6([path](const testing::SeenEcho6& seen) {
            const Fate fate = Walk(path, seen.hopLimit, static_cast<sys::DWORD>(seen.request.size()) + kEchoHeadersV6,
                                   (seen.flags & sys::IP_FLAG_DF) != 0);
            ScriptedEcho6 echo = fate.vanished ? ScriptedEcho6::Failure(sys::IP_REQ_TIMED_OUT)
                                 : fate.hop == 0 ? ScriptedEcho6::Failure(sys::IP_PACKET_TOO_BIG)
                                                 : ScriptedEcho6::Answer(1, Node6(fate.hop), fate.status);
            echo.nextHopMtu = fate.figure;
            return echo;
        });
    }

    // The search over every hop of the path.
    std::vector<HopMtu> Search(const Path& path, bool ipv6, PathMtuSearch** kept = nullptr) {
        Play(path);
        const IpAddress destination = ipv6 ? IpAddress::FromV6(Node6(static_cast<int>(path.mtus.size())).data())
                                           : IpAddress::FromV4(Node4(static_cast<int>(path.mtus.size())));
        m_search.emplace(EchoDfProbe(destination, kTimeoutMs), ipv6);
        if (kept) *kept = &*m_search;
        std::vector<HopMtu> hops;
        for (int hop = 1; hop <= static_cast<int>(path.mtus.size()); ++hop) {
            hops.push_back(m_search->Hop(hop));
        }
        return hops;
    }

    FakeIcmpLibrary m_icmp;
    std::optional<PathMtuSearch> m_search;
};

std::vector<std::optional<sys::DWORD>> Figures(const std::vector<HopMtu>& hops) {
    std::vector<std::optional<sys::DWORD>> figures;
    for (const HopMtu& hop : hops) figures.push_back(hop.mtu);
    return figures;
}

std::vector<int> Drops(const std::vector<HopMtu>& hops) {
    std::vector<int> drops;
    for (std::size_t i = 0; i < hops.size(); ++i) {
        if (hops[i].drop) drops.push_back(static_cast<int>(i) + 1);
    }
    return drops;
}

// Every probe is a don't-fragment echo with the hop's TTL and a wait of its own, capped.
TEST_F(PathMtuTest, ProbesAreDontFragmentEchoesWithTheHopsTtl) {
    Search({.mtus = {1500, 1400}}, false);
    const auto seen = m_icmp.Seen();
    ASSERT_FALSE(seen.empty());
    for (const auto& echo : seen) {
        EXPECT_EQ(echo.options.Flags & sys::IP_FLAG_DF, sys::IP_FLAG_DF);
        EXPECT_TRUE(echo.options.Ttl == 1 || echo.options.Ttl == 2);
        EXPECT_EQ(echo.timeout, kTimeoutMs);
        EXPECT_TRUE(std::all_of(echo.request.begin(), echo.request.end(), [](std::uint8_t b) { return b == 0x45; }));
    }
    Play({.mtus = {1500}});
    PathMtuSearch slow(EchoDfProbe(IpAddress::FromV4(Node4(1)), 30000), false);
    slow.Hop(1);
    EXPECT_EQ(m_icmp.Seen().back().timeout, kMtuProbeLongestWaitMs);
}

// With the next-hop MTU the search jumps: the host's refusal names the interface's MTU, a
// router's answer the narrower link's, and every hop after a drop takes one probe.
TEST_F(PathMtuTest, TheReportedFigureIsJumpedTo) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        PathMtuSearch* search = nullptr;
        const auto hops = Search({.mtus = {1500, 1500, 1400, 1400, 1400}}, ipv6, &search);
        EXPECT_EQ(Figures(hops), (std::vector<std::optional<sys::DWORD>>{1500, 1500, 1400, 1400, 1400}));
        EXPECT_EQ(Drops(hops), std::vector<int>{3});
        EXPECT_FALSE(hops[2].blackHole);
        EXPECT_EQ(hops[2].limitedBy, ipv6 ? IpAddress::FromV6(Node6(2).data()) : IpAddress::FromV4(Node4(2)));
        // 65535 refused, 1500; 1500; 1500 too big, 1400; 1400; 1400.
        EXPECT_EQ(search->Probes(), 7);
        EXPECT_EQ(search->PathMtu(), 1400u);
        EXPECT_FALSE(search->FirstBlackHole());
    }
}

// Windows' records say "too big" without a figure: a binary search on sizes, which still
// finds each drop to the byte with a bounded number of probes.
TEST_F(PathMtuTest, WithoutAFigureTheSearchIsBinary) {
    struct Case {
        const char* name;
        Path path;
        bool ipv6;
        std::vector<std::optional<sys::DWORD>> figures;
    };
    const Case cases[] = {
        {"a tunnel in the middle", {.mtus = {1500, 1500, 1400, 1400}, .tells = Tells::NoFigure}, false,
         {1500, 1500, 1400, 1400}},
        {"two drops", {.mtus = {9000, 1500, 1472, 1280}, .tells = Tells::NoFigure}, false, {9000, 1500, 1472, 1280}},
        {"IPv6 down to its minimum", {.mtus = {1500, 1280, 1280}, .tells = Tells::NoFigure}, true, {1500, 1280, 1280}},
        {"a figure that is not believed",
         {.mtus = {1500, 1500, 1400, 1400}, .bogusFigure = 1600}, false, {1500, 1500, 1400, 1400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_icmp.Respond(nullptr);
        PathMtuSearch* search = nullptr;
        const auto hops = Search(c.path, c.ipv6, &search);
        EXPECT_EQ(Figures(hops), c.figures);
        for (const HopMtu& hop : hops) {
            // A binary search over the whole range of sizes, and nothing like a sweep.
            EXPECT_LE(hop.probes, 18);
            EXPECT_FALSE(hop.blackHole);
        }
    }
}

// Large probes that vanish while small ones pass: a black hole, said with the hop after
// which they vanish and the largest size that passes; one lost probe alone is not one.
TEST_F(PathMtuTest, ABlackHoleIsFoundBySizes) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        PathMtuSearch* search = nullptr;
        const auto hops = Search({.mtus = {1500, 1500, 1400, 1400}, .blackHoleHops = {2}}, ipv6, &search);
        EXPECT_EQ(Figures(hops), (std::vector<std::optional<sys::DWORD>>{1500, 1500, 1400, 1400}));
        EXPECT_EQ(Drops(hops), std::vector<int>{3});
        EXPECT_TRUE(hops[2].blackHole);
        EXPECT_TRUE(hops[2].limitedBy.Empty());
        ASSERT_TRUE(search->FirstBlackHole());
        EXPECT_EQ(search->FirstBlackHole()->afterHop, 2);
        EXPECT_EQ(search->FirstBlackHole()->largest, 1400u);
        EXPECT_LE(hops[2].probes, 2 + 1 + 12);
        EXPECT_EQ(hops[3].probes, 1);
    }
}

// A router that answers nothing has no figure and costs the search three waits; the hops
// after it start from the last figure known.
TEST_F(PathMtuTest, ASilentHopHasNoFigure) {
    PathMtuSearch* search = nullptr;
    const auto hops = Search({.mtus = {1500, 1500, 1400, 1400}, .silentHops = {2}}, false, &search);
    EXPECT_EQ(Figures(hops), (std::vector<std::optional<sys::DWORD>>{1500, std::nullopt, 1400, 1400}));
    EXPECT_EQ(hops[1].probes, 3);
    EXPECT_TRUE(hops[2].drop);
    EXPECT_FALSE(hops[2].blackHole);
    EXPECT_FALSE(search->FirstBlackHole());
}

// A library that drops the don't-fragment flag (Wine's) gets even the largest probe through
// to a router, fragmented: no figure could be believed, so none is given, with the reason,
// and nothing more is sent. The destination itself may take the largest size (a trace to
// the host's own address, over loopback).
TEST_F(PathMtuTest, ALibraryThatFragmentsAnywayGivesNoFigure) {
    m_icmp.Respond([](const testing::SeenEcho& seen) {
        return seen.options.Ttl < 3 ? ScriptedEcho::Answer(0, Node4(seen.options.Ttl), sys::IP_TTL_EXPIRED_TRANSIT)
                                    : ScriptedEcho::Answer(0, Node4(3));
    });
    PathMtuSearch ignored(EchoDfProbe(IpAddress::FromV4(Node4(3)), kTimeoutMs), false);
    const HopMtu first = ignored.Hop(1);
    EXPECT_FALSE(first.mtu);
    EXPECT_EQ(first.error, sys::ERROR_NOT_SUPPORTED);
    EXPECT_EQ(ignored.Hop(2).probes, 0);
    EXPECT_EQ(ignored.Error(), sys::ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(ignored.PathMtu());

    Play({.mtus = {65536}});
    PathMtuSearch loopback(EchoDfProbe(IpAddress::FromV4(Node4(1)), kTimeoutMs), false);
    EXPECT_EQ(loopback.Hop(1).mtu, loopback.LargestProbe());
    EXPECT_EQ(loopback.LargestProbe(), 65528u);
    EXPECT_EQ(loopback.Error(), 0u);
}

// A probe that cannot be sent at all ends the hop's search with its cause, and no figure.
TEST_F(PathMtuTest, AFailedProbeEndsTheHopsSearch) {
    m_icmp.Respond([](const testing::SeenEcho&) { return ScriptedEcho::Failure(0, sys::ERROR_CANCELLED); });
    PathMtuSearch search(EchoDfProbe(IpAddress::FromV4(Node4(3)), kTimeoutMs), false);
    const HopMtu hop = search.Hop(1);
    EXPECT_FALSE(hop.mtu);
    EXPECT_EQ(hop.error, sys::ERROR_CANCELLED);
    EXPECT_EQ(hop.probes, 1);
    EXPECT_FALSE(search.PathMtu());
}

}  // namespace
}  // namespace corvane
