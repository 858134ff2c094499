#include "platform/posix/icmp/icmp6_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/errors.h"

namespace sys::platform::icmp6 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Address Ip(std::uint16_t first, std::uint16_t second, std::uint16_t last) {
    Address address{};
    address[0] = static_cast<std::uint8_t>(first >> 8);
    address[1] = static_cast<std::uint8_t>(first & 0xFF);
    address[2] = static_cast<std::uint8_t>(second >> 8);
    address[3] = static_cast<std::uint8_t>(second & 0xFF);
    address[14] = static_cast<std::uint8_t>(last >> 8);
    address[15] = static_cast<std::uint8_t>(last & 0xFF);
    return address;
}

const Address kTarget = Ip(0x2001, 0xdb8, 0x10);
const Address kUs = Ip(0x2001, 0xdb8, 0x99);
const Address kRouter = Ip(0x2001, 0xdb8, 0x1);
const Address kStranger = Ip(0x2001, 0xdb8, 0x5);

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 7;
const Bytes kData(13, 0x45);

EchoKey Key(bool checkIdentifier = true) {
    EchoKey key;
    key.source = kUs;
    key.destination = kTarget;
    key.identifier = kId;
    key.sequence = kSeq;
    key.checkIdentifier = checkIdentifier;
    key.data = kData;
    return key;
}

Bytes Icmp(std::uint8_t type, std::uint8_t code, std::uint16_t identifier, std::uint16_t sequence, const Bytes& body) {
    Bytes icmp = {type,
                  code,
                  0xAB,  // a checksum: the kernel has checked it, the parser does not
                  0xCD,
                  static_cast<std::uint8_t>(identifier >> 8),
                  static_cast<std::uint8_t>(identifier & 0xFF),
                  static_cast<std::uint8_t>(sequence >> 8),
                  static_cast<std::uint8_t>(sequence & 0xFF)};
    icmp.insert(icmp.end(), body.begin(), body.end());
    return icmp;
}

Bytes Ipv6Header(const Address& source, const Address& destination, std::uint8_t nextHeader, std::size_t payload) {
    Bytes header = {0x60, 0, 0, 0, static_cast<std::uint8_t>(payload >> 8), static_cast<std::uint8_t>(payload & 0xFF),
                    nextHeader, 1};
    header.insert(header.end(), source.begin(), source.end());
    header.insert(header.end(), destination.begin(), destination.end());
    return header;
}

// The request as it left: IPv6 header and echo request.
Bytes QuotedRequest(const Address& source = kUs, const Address& destination = kTarget, std::uint16_t id = kId,
                    std::uint16_t seq = kSeq, std::uint8_t nextHeader = 58) {
    const Bytes request = Icmp(128, 0, id, seq, kData);
    Bytes quote = Ipv6Header(source, destination, nextHeader, request.size());
    quote.insert(quote.end(), request.begin(), request.end());
    return quote;
}

// An error answer: type, code, the 4-byte field (zero here, an MTU or pointer in life), then the quote.
Bytes ErrorAnswer(std::uint8_t type, std::uint8_t code, const Bytes& quote) {
    Bytes icmp = {type, code, 0xAB, 0xCD, 0, 0, 0x05, 0x00};
    icmp.insert(icmp.end(), quote.begin(), quote.end());
    return icmp;
}

Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

struct MessageCase {
    std::string name;
    Bytes message;
    Address from;
    bool raw;
    bool checkIdentifier;
    std::optional<std::uint32_t> status;  // nothing: not ours
};

class MessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageTest, SortsAnswerFromForeign) {
    const MessageCase& c = GetParam();
    const auto match = MatchMessage(c.message, c.from, Key(c.checkIdentifier), c.raw);
    ASSERT_EQ(match.has_value(), c.status.has_value());
    if (match) {
        EXPECT_EQ(IpStatusFor(match->type, match->code), *c.status);
        EXPECT_EQ(match->from, c.from);
    }
}

const Bytes kReply = Icmp(129, 0, kId, kSeq, kData);

INSTANTIATE_TEST_SUITE_P(
    Icmp6, MessageTest,
    ::testing::Values(
        MessageCase{"reply_raw", kReply, kTarget, true, true, IP_SUCCESS},
        MessageCase{"reply_datagram_any_identifier", Icmp(129, 0, 0x9999, kSeq, kData), kTarget, false, false,
                    IP_SUCCESS},
        MessageCase{"reply_raw_other_identifier", Icmp(129, 0, 0x9999, kSeq, kData), kTarget, true, false,
                    std::nullopt},
        MessageCase{"reply_other_sequence", Icmp(129, 0, kId, kSeq + 1, kData), kTarget, true, true, std::nullopt},
        MessageCase{"reply_from_stranger", kReply, kStranger, true, true, std::nullopt},
        MessageCase{"reply_other_data", Icmp(129, 0, kId, kSeq, Bytes(13, 0x46)), kTarget, true, true, std::nullopt},
        MessageCase{"reply_short_data", Icmp(129, 0, kId, kSeq, Bytes(12, 0x45)), kTarget, true, true, std::nullopt},
        MessageCase{"reply_nonzero_code", Icmp(129, 1, kId, kSeq, kData), kTarget, true, true, std::nullopt},
        MessageCase{"our_own_request_looped_back", Icmp(128, 0, kId, kSeq, kData), kTarget, true, true,
                    std::nullopt},
        MessageCase{"header_cut_short", Cut(kReply, 7), kTarget, true, true, std::nullopt},
        MessageCase{"empty", Bytes{}, kTarget, true, true, std::nullopt},
        MessageCase{"hop_limit_exceeded", ErrorAnswer(3, 0, QuotedRequest()), kRouter, true, true,
                    IP_HOP_LIMIT_EXCEEDED},
        MessageCase{"reassembly_time_exceeded", ErrorAnswer(3, 1, QuotedRequest()), kRouter, true, true,
                    IP_REASSEMBLY_TIME_EXCEEDED},
        MessageCase{"no_route", ErrorAnswer(1, 0, QuotedRequest()), kRouter, true, true, IP_DEST_NO_ROUTE},
        MessageCase{"admin_prohibited", ErrorAnswer(1, 1, QuotedRequest()), kRouter, true, true, IP_DEST_PROHIBITED},
        MessageCase{"beyond_scope", ErrorAnswer(1, 2, QuotedRequest()), kRouter, true, true, IP_DEST_SCOPE_MISMATCH},
        MessageCase{"address_unreachable", ErrorAnswer(1, 3, QuotedRequest()), kRouter, true, true,
                    IP_DEST_ADDR_UNREACHABLE},
        MessageCase{"port_unreachable", ErrorAnswer(1, 4, QuotedRequest()), kTarget, true, true,
                    IP_DEST_PORT_UNREACHABLE},
        MessageCase{"reject_route", ErrorAnswer(1, 6, QuotedRequest()), kRouter, true, true, IP_DEST_PROHIBITED},
        MessageCase{"unreachable_unknown_code", ErrorAnswer(1, 99, QuotedRequest()), kRouter, true, true,
                    IP_DEST_UNREACHABLE},
        MessageCase{"packet_too_big", ErrorAnswer(2, 0, QuotedRequest()), kRouter, true, true, IP_PACKET_TOO_BIG},
        MessageCase{"parameter_problem_header", ErrorAnswer(4, 0, QuotedRequest()), kRouter, true, true,
                    IP_BAD_HEADER},
        MessageCase{"parameter_problem_next_header", ErrorAnswer(4, 1, QuotedRequest()), kRouter, true, true,
                    IP_UNRECOGNIZED_NEXT_HEADER},
        MessageCase{"parameter_problem_option", ErrorAnswer(4, 2, QuotedRequest()), kRouter, true, true,
                    IP_PARAMETER_PROBLEM},
        // A router may cut the quote down to the echo header.
        MessageCase{"quote_down_to_echo_header", ErrorAnswer(3, 0, Cut(QuotedRequest(), 48)), kRouter, true, true,
                    IP_HOP_LIMIT_EXCEEDED},
        MessageCase{"quote_inside_echo_header", ErrorAnswer(3, 0, Cut(QuotedRequest(), 47)), kRouter, true, true,
                    std::nullopt},
        MessageCase{"quote_inside_ip_header", ErrorAnswer(3, 0, Cut(QuotedRequest(), 39)), kRouter, true, true,
                    std::nullopt},
        MessageCase{"quote_of_other_destination", ErrorAnswer(3, 0, QuotedRequest(kUs, kStranger)), kRouter, true,
                    true, std::nullopt},
        MessageCase{"quote_of_other_source", ErrorAnswer(3, 0, QuotedRequest(kStranger, kTarget)), kRouter, true,
                    true, std::nullopt},
        MessageCase{"quote_of_other_identifier", ErrorAnswer(3, 0, QuotedRequest(kUs, kTarget, kId + 1)), kRouter,
                    true, true, std::nullopt},
        MessageCase{"quote_of_other_sequence", ErrorAnswer(3, 0, QuotedRequest(kUs, kTarget, kId, kSeq + 1)), kRouter,
                    true, true, std::nullopt},
        MessageCase{"quote_of_udp", ErrorAnswer(3, 0, QuotedRequest(kUs, kTarget, kId, kSeq, 17)), kRouter, true,
                    true, std::nullopt},
        MessageCase{"quote_of_ipv4", ErrorAnswer(3, 0, [] {
                        Bytes quote = QuotedRequest();
                        quote[0] = 0x45;
                        return quote;
                    }()),
                    kRouter, true, true, std::nullopt},
        MessageCase{"error_on_datagram_socket_data", ErrorAnswer(3, 0, QuotedRequest()), kRouter, false, false,
                    std::nullopt},
        MessageCase{"redirect", ErrorAnswer(137, 0, QuotedRequest()), kRouter, true, true, std::nullopt}),
    [](const ::testing::TestParamInfo<MessageCase>& param) { return param.param.name; });

TEST(Icmp6Packet, UnknownSourceIsNotHeldAgainstTheQuote) {
    EchoKey key = Key();
    key.source = Address{};
    EXPECT_TRUE(MatchMessage(ErrorAnswer(3, 0, QuotedRequest(kStranger, kTarget)), kRouter, key, true));
}

// "Packet too big" says the MTU of the link the packet did not fit in the word after the
// checksum; the other errors use that word otherwise (a pointer, nothing).
TEST(Icmp6Packet, PacketTooBigCarriesTheLinkMtu) {
    Bytes tooBig = ErrorAnswer(2, 0, QuotedRequest());
    tooBig[4] = 0x00;
    tooBig[5] = 0x01;  // 65536 + 0x0500: all four bytes are the MTU
    const auto jumbo = MatchMessage(tooBig, kRouter, Key(), true);
    ASSERT_TRUE(jumbo);
    EXPECT_EQ(jumbo->mtu, 0x10500u);
    const auto minimum = MatchMessage(ErrorAnswer(2, 0, QuotedRequest()), kRouter, Key(), true);
    ASSERT_TRUE(minimum);
    EXPECT_EQ(minimum->mtu, 1280u);
    EXPECT_EQ(IpStatusFor(minimum->type, minimum->code), IP_PACKET_TOO_BIG);
    const auto parameter = MatchMessage(ErrorAnswer(4, 0, QuotedRequest()), kRouter, Key(), true);
    ASSERT_TRUE(parameter);
    EXPECT_EQ(parameter->mtu, 0u);
}

TEST(Icmp6Packet, ErrorQueueEntry) {
    const Bytes original = Icmp(128, 0, 0x4321, kSeq, kData);
    const EchoKey datagramKey = Key(false);
    const auto match = MatchErrorQueueEntry(3, 0, kRouter, kTarget, original, datagramKey);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->from, kRouter);
    EXPECT_EQ(IpStatusFor(match->type, match->code), IP_HOP_LIMIT_EXCEEDED);
    // Cut to the header still says whose it was; anything less, or another echo, does not.
    EXPECT_TRUE(MatchErrorQueueEntry(1, 3, kRouter, kTarget, Cut(original, 8), datagramKey));
    EXPECT_FALSE(MatchErrorQueueEntry(1, 3, kRouter, kTarget, Cut(original, 7), datagramKey));
    EXPECT_FALSE(MatchErrorQueueEntry(3, 0, kRouter, kStranger, original, datagramKey));
    EXPECT_FALSE(MatchErrorQueueEntry(3, 0, kRouter, kTarget, Icmp(128, 0, 0x4321, kSeq + 1, kData), datagramKey));
    EXPECT_FALSE(MatchErrorQueueEntry(3, 0, kRouter, kTarget, original, Key(true)));
    EXPECT_FALSE(MatchErrorQueueEntry(129, 0, kRouter, kTarget, original, datagramKey));
}

TEST(Icmp6Packet, BuildsEchoRequest) {
    const Bytes request = BuildEchoRequest(0xBEEF, 0x0102, kData);
    ASSERT_EQ(request.size(), 8 + kData.size());
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 8), (Bytes{128, 0, 0, 0, 0xBE, 0xEF, 0x01, 0x02}));
    EXPECT_EQ(Bytes(request.begin() + 8, request.end()), kData);
}

}  // namespace
}  // namespace sys::platform::icmp6
