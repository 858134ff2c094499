// The direct DNS query against a small scripted name server on loopback: each answer
// a server may give (records, error codes, silence, broken packets) and what the query
// makes of it. Also the choice of servers from the resolver configuration.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/dns/dns_query.h"
#include "platform/posix/dns/resolv_conf.h"
#include "platform/posix/posix_impl.h"
#include "sys/errors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Given the query, the packet to send back (nothing: stay silent).
using Responder = std::function<std::optional<Bytes>(const Bytes& query)>;

class ScriptedDnsServer {
public:
    explicit ScriptedDnsServer(Responder responder)
        : m_responder(std::move(responder)) {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedDnsServer() {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    int Queries() const { return m_queries.load(); }

private:
    void Serve() {
        while (!m_stop) {
            pollfd fd{m_socket, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) {
                continue;
            }
            std::uint8_t buffer[4096];
            sockaddr_in peer{};
            socklen_t peerLength = sizeof peer;
            const ssize_t received =
                recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
            if (received <= 0) {
                continue;
            }
            ++m_queries;
            if (auto answer = m_responder(Bytes(buffer, buffer + received))) {
                sendto(m_socket, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
            }
        }
    }

    Responder m_responder;
    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

void Put16(Bytes& packet, std::uint16_t value) {
    packet.push_back(static_cast<std::uint8_t>(value >> 8));
    packet.push_back(static_cast<std::uint8_t>(value));
}

// A response to the query: its id and question, the flags and records given.
struct Answer {
    std::uint8_t rcode = 0;
    std::vector<Bytes> records;  // whole resource records
    int idDelta = 0;
    std::size_t cutTo = 0;  // non-zero: send only this many bytes
};

Bytes Respond(const Bytes& query, const Answer& answer) {
    Bytes packet(query.begin(), query.end());  // header and question
    const std::uint16_t id = static_cast<std::uint16_t>(((query[0] << 8) | query[1]) + answer.idDelta);
    packet[0] = static_cast<std::uint8_t>(id >> 8);
    packet[1] = static_cast<std::uint8_t>(id);
    packet[2] = 0x81;  // QR, RD
    packet[3] = static_cast<std::uint8_t>(0x80 | answer.rcode);
    packet[6] = 0;
    packet[7] = static_cast<std::uint8_t>(answer.records.size());
    for (const Bytes& record : answer.records) {
        packet.insert(packet.end(), record.begin(), record.end());
    }
    if (answer.cutTo != 0 && answer.cutTo < packet.size()) {
        packet.resize(answer.cutTo);
    }
    return packet;
}

// A record owned by the question's name (a pointer to offset 12).
Bytes Record(std::uint16_t type, const Bytes& rdata) {
    Bytes record = {0xC0, 0x0C};
    Put16(record, type);
    Put16(record, 1);
    record.insert(record.end(), {0, 0, 0x0E, 0x10});
    Put16(record, static_cast<std::uint16_t>(rdata.size()));
    record.insert(record.end(), rdata.begin(), rdata.end());
    return record;
}

Bytes NameBytes(const std::string& dotted) {
    Bytes wire;
    std::size_t start = 0;
    while (start < dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) {
            dot = dotted.size();
        }
        wire.push_back(static_cast<std::uint8_t>(dot - start));
        wire.insert(wire.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    wire.push_back(0);
    return wire;
}

struct QueryOutcome {
    sys::DNS_STATUS status;
    std::vector<sys::DNS_RECORD> records;  // copies; names not kept
    std::vector<std::u16string> targets;
};

QueryOutcome Ask(const std::u16string& name, const std::vector<std::string>& servers, int timeoutMs = 300) {
    sys::platform::dns::QueryOptions options;
    options.servers = servers;
    options.timeoutMs = timeoutMs;
    options.tries = 1;
    sys::DNS_RECORD* list = nullptr;
    QueryOutcome outcome{};
    outcome.status = sys::platform::dns::QueryRecords(name.c_str(), sys::DNS_TYPE_A, options, &list);
    for (auto* record = list; record; record = record->pNext) {
        outcome.records.push_back(*record);
        outcome.targets.push_back(record->wType == sys::DNS_TYPE_CNAME && record->Data.CNAME.pNameHost
                                      ? record->Data.CNAME.pNameHost
                                      : u"");
    }
    sys::platform::DnsRecordListFree(list, sys::DnsFreeRecordList);
    if (outcome.status != 0) {
        EXPECT_EQ(list, nullptr);
    }
    return outcome;
}

TEST(DnsQuery, AnswerRecordsComeBackInAnswerOrder) {
    ScriptedDnsServer server([](const Bytes& query) {
        Answer answer;
        answer.records = {Record(5, NameBytes("step.example.test")), Record(1, {192, 0, 2, 7}),
                          Record(28, Bytes(16, 0)), Record(1, {192, 0, 2, 8})};
        return Respond(query, answer);
    });
    QueryOutcome outcome = Ask(u"alias.example.test", {server.Address()});
    ASSERT_EQ(outcome.status, 0);
    ASSERT_EQ(outcome.records.size(), 4u);
    EXPECT_EQ(outcome.records[0].wType, sys::DNS_TYPE_CNAME);
    EXPECT_EQ(outcome.targets[0], u"step.example.test");
    EXPECT_EQ(outcome.records[1].wType, sys::DNS_TYPE_A);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&outcome.records[1].Data.A.IpAddress);
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{192, 0, 2, 7}));
    EXPECT_EQ(outcome.records[2].wType, 28);
    EXPECT_EQ(outcome.records[3].wType, sys::DNS_TYPE_A);
}

// TXT strings are bytes: UTF-8 where they are well formed, U+FFFD for any other byte and
// for a zero byte, empty strings kept, and each string of a long record in its place.
TEST(DnsQuery, TxtStringsComeBackAsWideTextInOrder) {
    const Bytes longPart(255, 'x');
    Bytes longRdata = {255};
    longRdata.insert(longRdata.end(), longPart.begin(), longPart.end());
    longRdata.insert(longRdata.end(), {45});
    longRdata.insert(longRdata.end(), 45, 'y');
    ScriptedDnsServer server([&](const Bytes& query) {
        Answer answer;
        answer.records = {Record(16, {9, '6', '4', '5', '0', '0', ' ', '|', ' ', 'Z'}),
                          Record(16, {0, 6, 'n', 'a', 0xC3, 0xAF, 'v', 'e', 5, 'a', 0x00, 0xFF, 0xC3, 'b'}),
                          Record(16, longRdata)};
        return Respond(query, answer);
    });
    sys::platform::dns::QueryOptions options;
    options.servers = {server.Address()};
    options.timeoutMs = 300;
    options.tries = 1;
    sys::DNS_RECORD* list = nullptr;
    ASSERT_EQ(sys::platform::dns::QueryRecords(u"1.2.0.192.origin.asn.test", sys::DNS_TYPE_TEXT, options, &list), 0);
    std::vector<std::vector<std::u16string>> texts;
    for (auto* record = list; record; record = record->pNext) {
        EXPECT_EQ(record->wType, sys::DNS_TYPE_TEXT);
        std::vector<std::u16string>& strings = texts.emplace_back();
        for (sys::DWORD i = 0; i < record->Data.TXT.dwStringCount; ++i) {
            strings.emplace_back(record->Data.TXT.pStringArray[i]);
        }
    }
    sys::platform::DnsRecordListFree(list, sys::DnsFreeRecordList);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::vector<std::u16string>{u"64500 | Z"});
    EXPECT_EQ(texts[1], (std::vector<std::u16string>{u"", u"na\u00EFve", u"a\uFFFD\uFFFD\uFFFDb"}));
    EXPECT_EQ(texts[2], (std::vector<std::u16string>{std::u16string(255, u'x'), std::u16string(45, u'y')}));
}

TEST(DnsQuery, ServerOutcomesMapToDnsStatusCodes) {
    struct Case {
        const char* what;
        Answer answer;
        bool silent;
        sys::DWORD status;
    };
    const Case cases[] = {
        {"name error", Answer{3, {}, 0, 0}, false, sys::DNS_ERROR_RCODE_NAME_ERROR},
        {"server failure", Answer{2, {}, 0, 0}, false, sys::DNS_ERROR_RCODE_SERVER_FAILURE},
        {"refused", Answer{5, {}, 0, 0}, false, sys::DNS_ERROR_RCODE_REFUSED},
        {"format error", Answer{1, {}, 0, 0}, false, sys::DNS_ERROR_RCODE_FORMAT_ERROR},
        {"no records", Answer{0, {}, 0, 0}, false, sys::DNS_INFO_NO_RECORDS},
        {"silence", Answer{}, true, sys::ERROR_TIMEOUT},
        {"wrong query id", Answer{0, {Record(1, {192, 0, 2, 1})}, 1, 0}, false, sys::ERROR_TIMEOUT},
        {"answer cut inside a record", Answer{0, {Record(1, {192, 0, 2, 1})}, 0, 0}, false,
         sys::DNS_ERROR_BAD_PACKET},
        {"A record of five bytes", Answer{0, {Record(1, {192, 0, 2, 1, 9})}, 0, 0}, false, sys::DNS_ERROR_BAD_PACKET},
    };
    for (const Case& c : cases) {
        Answer answer = c.answer;
        const bool cut = std::string(c.what) == "answer cut inside a record";
        ScriptedDnsServer server([&](const Bytes& query) -> std::optional<Bytes> {
            if (c.silent) {
                return std::nullopt;
            }
            Answer a = answer;
            if (cut) {
                a.cutTo = query.size() + 8;
            }
            return Respond(query, a);
        });
        QueryOutcome outcome = Ask(u"name.example.test", {server.Address()});
        EXPECT_EQ(static_cast<sys::DWORD>(outcome.status), c.status) << c.what;
        EXPECT_TRUE(outcome.records.empty()) << c.what;
    }
}

TEST(DnsQuery, CompressionLoopInAnAnswerIsABadPacket) {
    ScriptedDnsServer server([](const Bytes& query) {
        Answer answer;
        // The CNAME target points at itself: its offset is the packet size plus the
        // record's fixed part (2 + 10 bytes).
        const std::uint16_t self = static_cast<std::uint16_t>(query.size() + 12);
        answer.records = {Record(5, {static_cast<std::uint8_t>(0xC0 | (self >> 8)), static_cast<std::uint8_t>(self)})};
        return Respond(query, answer);
    });
    EXPECT_EQ(static_cast<sys::DWORD>(Ask(u"loop.example.test", {server.Address()}).status),
              sys::DNS_ERROR_BAD_PACKET);
}

TEST(DnsQuery, NamesThatCannotBeAskedFailBeforeAnyPacketIsSent) {
    ScriptedDnsServer server([](const Bytes& query) { return Respond(query, Answer{}); });
    for (const std::u16string& name : {std::u16string(), std::u16string(u"a..b"), std::u16string(u"a b"),
                                       std::u16string(u"a\xD800"), std::u16string(70, u'x') + u".test",
                                       std::u16string(u"tab\there")}) {
        EXPECT_EQ(static_cast<sys::DWORD>(Ask(name, {server.Address()}).status), sys::ERROR_INVALID_NAME);
    }
    EXPECT_EQ(server.Queries(), 0);
    EXPECT_EQ(static_cast<sys::DWORD>(Ask(u"x.test", {}).status), sys::DNS_ERROR_NO_DNS_SERVERS);
}

TEST(ResolvConf, NameserversAreAddressLiteralsInOrder) {
    const std::string text =
        "# comment\n"
        "search example.test\n"
        "nameserver 192.0.2.53\n"
        "nameserver   2001:db8::53  \n"
        "nameserver evil,127.0.0.1:53\n"
        "nameserver\n"
        "options ndots:2\n"
        "nameserver 198.51.100.53\n"
        "nameserver 203.0.113.53\n";
    EXPECT_EQ(sys::platform::dns::ParseNameservers(text),
              (std::vector<std::string>{"192.0.2.53", "2001:db8::53", "198.51.100.53"}));
}

TEST(ResolvConf, ALocalCachingStubIsReplacedByItsUpstreamServers) {
    const std::string dir = ::testing::TempDir();
    const std::string resolvConf = dir + "/corvane-resolv.conf";
    const std::string upstream = dir + "/corvane-upstream.conf";
    std::ofstream(resolvConf) << "nameserver 127.0.0.53\noptions edns0\n";
    std::ofstream(upstream) << "nameserver 192.0.2.1\nnameserver 192.0.2.2\n";
    EXPECT_EQ(sys::platform::dns::DirectServers(resolvConf, upstream),
              (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));

    std::remove(upstream.c_str());  // without the upstream list the stub is still asked
    EXPECT_EQ(sys::platform::dns::DirectServers(resolvConf, upstream), (std::vector<std::string>{"127.0.0.53"}));

    std::ofstream(resolvConf) << "nameserver 203.0.113.1\n";
    EXPECT_EQ(sys::platform::dns::DirectServers(resolvConf, upstream), (std::vector<std::string>{"203.0.113.1"}));
    std::remove(resolvConf.c_str());
    EXPECT_TRUE(sys::platform::dns::DirectServers(resolvConf, upstream).empty());
}

}  // namespace
