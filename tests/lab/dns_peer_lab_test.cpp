// The direct DNS query against name servers that misbehave: a truncated answer, an
// answer with the wrong query id, a compression loop, and no answer at all. Each gives
// its own line, in its own time: a broken answer at once, silence after the query's
// timeout, never a hang.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/lab/lab_network.h"
#include "tests/lab/text_pattern.h"

#ifndef CORVANE_CLI_PATH
#error "CORVANE_CLI_PATH must name the corvane-cli binary"
#endif

namespace corvane::lab {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Endpoint kServer{"dns", "198.18.0.1/24", ""};
const Endpoint kClient{"client", "198.18.0.2/24", ""};
const char kName[] = "peer.misbehave.test";
// The address every answer gives the name, in the answers that get that far.
const char kAnsweredAddress[] = "198.18.9.1";
// The direct query's tries against a server that never answers: 2 s, then 4 s.
constexpr std::chrono::milliseconds kSilentServerWait = std::chrono::seconds(6);

enum class Misbehaviour { TruncatedAnswer, WrongQueryId, CompressionLoop, Silence };

// A UDP socket of the host's namespace: a short-lived thread enters the namespace, and
// the socket stays in it after the thread.
int UdpSocketIn(const std::string& ns, const std::string& address) {
    int fd = -1;
    std::string failure;
    std::thread([&] {
        const int nsFd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) {
            failure = "cannot enter " + ns + ": " + std::strerror(errno);
        } else if ((fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) >= 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(53);
            ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                failure = "bind " + address + ":53: " + std::strerror(errno);
                ::close(fd);
                fd = -1;
            }
        }
        if (nsFd >= 0) {
            ::close(nsFd);
        }
    }).join();
    if (fd < 0) {
        throw LabError(failure.empty() ? "no socket" : failure);
    }
    return fd;
}

// A name server of our own that answers every query in one wrong way.
class MisbehavingServer {
public:
    MisbehavingServer(const std::string& ns, const std::string& address, Misbehaviour how)
        : m_socket(UdpSocketIn(ns, address))
        , m_how(how) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~MisbehavingServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }

    int Queries() const { return m_queries; }

private:
    // The query's header and question, answered with one A record whose owner points at
    // the question name.
    static Bytes Answer(const Bytes& query) {
        Bytes packet(query);
        packet[2] = 0x81;
        packet[3] = 0x80;
        packet[6] = 0;
        packet[7] = 1;
        Bytes record = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
        std::uint8_t address[4] = {};
        ::inet_pton(AF_INET, kAnsweredAddress, address);
        record.insert(record.end(), address, address + sizeof address);
        packet.insert(packet.end(), record.begin(), record.end());
        return packet;
    }

    Bytes Respond(const Bytes& query) const {
        Bytes packet = Answer(query);
        switch (m_how) {
        case Misbehaviour::TruncatedAnswer:
            packet.resize(query.size() + 7);  // cut inside the record's fixed part
            break;
        case Misbehaviour::WrongQueryId:
            packet[1] ^= 0x5A;
            break;
        case Misbehaviour::CompressionLoop: {
            // The record's owner name points at itself.
            const std::size_t self = query.size();
            packet[self] = static_cast<std::uint8_t>(0xC0 | (self >> 8));
            packet[self + 1] = static_cast<std::uint8_t>(self & 0xFF);
            break;
        }
        case Misbehaviour::Silence:
            break;
        }
        return packet;
    }

    void Serve() {
        while (!m_stop) {
            pollfd ready{m_socket, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) {
                continue;
            }
            std::uint8_t buffer[1500];
            sockaddr_in peer{};
            socklen_t peerSize = sizeof peer;
            const ssize_t size =
                ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerSize);
            if (size < 12) {
                continue;
            }
            ++m_queries;
            if (m_how == Misbehaviour::Silence) {
                continue;
            }
            const Bytes reply = Respond(Bytes(buffer, buffer + size));
            ::sendto(m_socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerSize);
        }
    }

    int m_socket;
    Misbehaviour m_how;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

struct Case {
    const char* what;
    Misbehaviour how;
    std::string errorLine;
    std::chrono::milliseconds atMost;
};

TEST(DnsPeerLab, EachMisbehaviourGivesItsLineInItsTime) {
    std::string why;
    if (!Lab::Available(&why)) {
        GTEST_SKIP() << why;
    }
    Lab lab("cvdnspeer");
    lab.AddHost(kServer.host);
    lab.AddHost(kClient.host);
    lab.Connect(kServer, kClient);
    lab.SetResolver(kClient.host, ResolverSetup{{WithoutPrefix(kServer.ipv4)}, {}, {}});

    const std::string badPacket = "Error: Bad DNS packet. (9502)";
    const std::string timedOut = "Error: This operation returned because the timeout period expired. (1460)";
    // A broken answer ends the query at once, far sooner than waiting out the tries would;
    // silence waits them out, and a try more would double the wait.
    const auto atOnce = kSilentServerWait / 2;
    const auto triesWaitedOut = 2 * kSilentServerWait;
    const Case cases[] = {
        {"truncated answer", Misbehaviour::TruncatedAnswer, badPacket, atOnce},
        {"compression loop", Misbehaviour::CompressionLoop, badPacket, atOnce},
        // An answer with another id is no answer: the query waits out its tries.
        {"wrong query id", Misbehaviour::WrongQueryId, timedOut, triesWaitedOut},
        {"silence", Misbehaviour::Silence, timedOut, triesWaitedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MisbehavingServer server(lab.Namespace(kServer.host), WithoutPrefix(kServer.ipv4), c.how);
        const CommandResult run = lab.Run(kClient.host, {CORVANE_CLI_PATH, "resolve", "--alternate", kName}, 30s);
        ASSERT_FALSE(run.timed_out);
        const auto lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 4u) << run.out;
        EXPECT_EQ(lines[0], std::string("Name: \"") + kName + "\"");
        EXPECT_EQ(lines[1], "Alternate 2 (W2KPro and up):");
        EXPECT_EQ(lines[2], c.errorLine);
        EXPECT_TRUE(TextPattern(R"(^Time: [0-9]+\.[0-9]{3} ms$)").Matches(lines[3])) << lines[3];
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_GE(server.Queries(), 1);
        EXPECT_LT(run.elapsed, c.atMost);
    }
}

}  // namespace
}  // namespace corvane::lab
