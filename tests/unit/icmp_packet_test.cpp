#include "platform/posix/icmp/icmp_packet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sys::platform::icmp {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::array<std::uint8_t, 4> bytes = {a, b, c, d};
    std::uint32_t address = 0;
    std::memcpy(&address, bytes.data(), sizeof address);
    return address;
}

const std::uint32_t kTarget = Address(192, 0, 2, 10);
const std::uint32_t kUs = Address(192, 0, 2, 99);
const std::uint32_t kRouter = Address(198, 51, 100, 1);
const std::uint32_t kStranger = Address(203, 0, 113, 5);

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 7;
const EchoKey kKey{.destination = kTarget, .identifier = kId, .sequence = kSeq, .checkIdentifier = true};
const EchoKey kKernelDemuxKey{.destination = kTarget, .identifier = kId, .sequence = kSeq, .checkIdentifier = false};

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Odd length, so the checksum's last byte is padded; ends in non-zero bytes.
const Bytes kData = Text("echo-data-123");
// Ends in zero words: cutting them off leaves the ICMP checksum unchanged, so only the IP total
// length can tell such a packet was cut short.
const Bytes kZeroTailData = {'p', 'i', 'n', 'g', 0, 0, 0, 0, 0, 0};

void PutU16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

void RecomputeIcmpChecksum(Bytes& icmp) {
    PutU16(icmp, 2, 0);
    PutU16(icmp, 2, InternetChecksum(icmp));
}

Bytes Icmp(std::uint8_t type, std::uint8_t code, std::uint16_t identifier, std::uint16_t sequence,
           const Bytes& body) {
    Bytes icmp = {type, code, 0, 0, 0, 0, 0, 0};
    PutU16(icmp, 4, identifier);
    PutU16(icmp, 6, sequence);
    icmp.insert(icmp.end(), body.begin(), body.end());
    RecomputeIcmpChecksum(icmp);
    return icmp;
}

Bytes EchoReply(std::uint16_t identifier, std::uint16_t sequence, const Bytes& data = kData) {
    return Icmp(kTypeEchoReply, 0, identifier, sequence, data);
}

Bytes EchoRequest(std::uint16_t identifier, std::uint16_t sequence, const Bytes& data = kData) {
    return Icmp(kTypeEchoRequest, 0, identifier, sequence, data);
}

// Errors leave the identifier and sequence fields unused.
Bytes IcmpError(std::uint8_t type, std::uint8_t code, const Bytes& quote) { return Icmp(type, code, 0, 0, quote); }

// An IPv4 header as a sender put it on the wire, lies included: the IHL and total length
// fields follow the options and payload unless a test overrides them.
struct Ip {
    std::uint32_t source = kTarget;
    std::uint32_t destination = kUs;
    std::uint8_t ttl = 64;
    std::uint8_t protocol = 1;
    std::uint16_t fragment = 0;
    std::uint8_t version = 4;
    Bytes options{};
    std::optional<std::uint8_t> ihlWords{};
    std::optional<std::uint16_t> totalLength{};
};

Bytes Ipv4(const Ip& ip, const Bytes& payload) {
    const std::size_t headerSize = 20 + ip.options.size();
    const auto ihl = ip.ihlWords.value_or(static_cast<std::uint8_t>(headerSize / 4));
    Bytes datagram(20, 0);
    datagram[0] = static_cast<std::uint8_t>((ip.version << 4) | ihl);
    PutU16(datagram, 2, ip.totalLength.value_or(static_cast<std::uint16_t>(headerSize + payload.size())));
    PutU16(datagram, 6, ip.fragment);
    datagram[8] = ip.ttl;
    datagram[9] = ip.protocol;
    std::memcpy(&datagram[12], &ip.source, 4);
    std::memcpy(&datagram[16], &ip.destination, 4);
    datagram.insert(datagram.end(), ip.options.begin(), ip.options.end());
    PutU16(datagram, 10, InternetChecksum(datagram));
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return datagram;
}

Bytes First(const Bytes& bytes, std::size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

Bytes Concat(Bytes bytes, const Bytes& tail) {
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

Bytes FlipLastByte(Bytes bytes) {
    bytes.back() ^= 0x01;
    return bytes;
}

// Our request as it left us: what a router quotes back, in full or in part.
Bytes OurRequestDatagram(const Ip& ip = {.source = kUs, .destination = kTarget, .ttl = 1}) {
    return Ipv4(ip, EchoRequest(kId, kSeq));
}

Bytes TimeExceeded(const Bytes& quote) {
    return Ipv4({.source = kRouter, .destination = kUs, .ttl = 250}, IcmpError(kTypeTimeExceeded, 0, quote));
}

Bytes OurReplyDatagram(const Bytes& data = kData) { return Ipv4({.ttl = 57}, EchoReply(kId, kSeq, data)); }

// Our reply behind a 16-byte IP header (IHL 4) that still holds the source address: the ICMP
// message where that IHL puts it is intact, so only the IHL check stands against it.
Bytes ShortHeaderReplyDatagram() {
    Bytes datagram = OurReplyDatagram();
    datagram.erase(datagram.begin() + 16, datagram.begin() + 20);
    datagram[0] = 0x44;
    PutU16(datagram, 2, static_cast<std::uint16_t>(datagram.size()));
    return datagram;
}

// A fresh buffer of exactly `count` bytes, so the sanitizer sees any read past the end.
std::optional<MatchedReply> MatchRawPrefix(const Bytes& datagram, std::size_t count) {
    return MatchRawPacket(First(datagram, count), kKey);
}

// The reply's data must be a view into the input, not a copy that could outlive or differ from it.
void ExpectDataViewOf(const MatchedReply& reply, const Bytes& input, const Bytes& expected) {
    EXPECT_EQ(Bytes(reply.data.begin(), reply.data.end()), expected);
    if (!reply.data.empty()) {
        EXPECT_GE(reply.data.data(), input.data());
        EXPECT_LE(reply.data.data() + reply.data.size(), input.data() + input.size());
    }
}

// --- Checksum and request --------------------------------------------------------------------

struct ChecksumCase {
    std::string name;
    Bytes bytes;
    std::uint16_t expected;
};

TEST(IcmpPacketChecksum, MatchesKnownVectors) {
    const std::vector<ChecksumCase> cases = {
        {"RFC 1071 example", {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},
        {"empty", {}, 0xFFFF},
        {"odd byte padded on the right", {0x01}, 0xFEFF},
        {"carry folded back", {0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},
        {"fold that carries again", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01}, 0xFFFE},
        {"carry from an odd tail", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x00FF},
        {"captured Windows ping request", Concat({8, 0, 0, 0, 0, 1, 0, 1}, Text("abcdefghijklmnopqrstuvwabcdefghi")),
         0x4D5A},
    };
    for (const ChecksumCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InternetChecksum(c.bytes), c.expected);
    }
}

TEST(IcmpPacketBuild, WritesEchoRequestByteForByte) {
    const Bytes expected = {8, 0, 0x21, 0x62, 0x12, 0x34, 0x00, 0x07, 'a', 'b', 'c'};
    EXPECT_EQ(BuildEchoRequest(0x1234, 7, Text("abc")), expected);

    const Bytes windows = BuildEchoRequest(1, 1, Text("abcdefghijklmnopqrstuvwabcdefghi"));
    ASSERT_EQ(windows.size(), 40u);
    EXPECT_EQ(windows[2], 0x4D);
    EXPECT_EQ(windows[3], 0x5A);
    EXPECT_EQ(InternetChecksum(windows), 0);
}

// The far end answers by turning our request around: type 0, checksum recomputed.
TEST(IcmpPacketBuild, RequestTurnedIntoReplyIsAcceptedWithItsData) {
    for (const Bytes& data : {Bytes{}, Text("abc"), kData, Bytes(1472, 0x5A)}) {
        SCOPED_TRACE(data.size());
        const EchoKey key{.destination = kTarget, .identifier = 0xFEDC, .sequence = 0x8001};
        Bytes reply = BuildEchoRequest(key.identifier, key.sequence, data);
        EXPECT_FALSE(MatchDatagramPacket(reply, kTarget, key).has_value());  // still a request
        reply[0] = kTypeEchoReply;
        RecomputeIcmpChecksum(reply);

        const std::optional<MatchedReply> matched = MatchDatagramPacket(reply, kTarget, key);
        ASSERT_TRUE(matched.has_value());
        EXPECT_EQ(matched->type, kTypeEchoReply);
        ExpectDataViewOf(*matched, reply, data);

        const Bytes datagram = Ipv4({}, reply);
        const std::optional<MatchedReply> raw = MatchRawPacket(datagram, key);
        ASSERT_TRUE(raw.has_value());
        ExpectDataViewOf(*raw, datagram, data);
    }
}

// --- Raw socket input --------------------------------------------------------------------------

struct RawAcceptCase {
    std::string name;
    Bytes datagram;
    std::uint32_t from;
    std::uint8_t type;
    std::uint8_t code;
    std::uint8_t ttl;
    Bytes data;
};

TEST(IcmpPacketRaw, AcceptsOurReplyAndErrorsQuotingOurRequest) {
    const Bytes ourRequest = OurRequestDatagram();
    const Bytes routerQuote = First(ourRequest, 28);  // the IP header and 8 bytes, as RFC 792 asks
    const std::vector<RawAcceptCase> cases = {
        {"echo reply", OurReplyDatagram(), kTarget, 0, 0, 57, kData},
        {"echo reply with no data", OurReplyDatagram({}), kTarget, 0, 0, 57, {}},
        {"echo reply with IP options (IHL 6)", Ipv4({.ttl = 58, .options = {1, 1, 1, 1}}, EchoReply(kId, kSeq)),
         kTarget, 0, 0, 58, kData},
        {"echo reply with don't-fragment set", Ipv4({.ttl = 3, .fragment = 0x4000}, EchoReply(kId, kSeq)), kTarget,
         0, 0, 3, kData},
        {"echo reply followed by link padding", Concat(OurReplyDatagram(), {0xAB, 0xCD, 0xEF}), kTarget, 0, 0, 57,
         kData},
        {"time exceeded in transit quoting all of our request", TimeExceeded(ourRequest), kRouter, 11, 0, 250, {}},
        {"reassembly time exceeded",
         Ipv4({.source = kRouter, .ttl = 60}, IcmpError(kTypeTimeExceeded, 1, routerQuote)), kRouter, 11, 1, 60,
         {}},
        {"port unreachable quoting header and 8 bytes",
         Ipv4({.source = kRouter, .ttl = 61}, IcmpError(kTypeUnreachable, 3, routerQuote)), kRouter, 3, 3, 61, {}},
        {"fragmentation needed quoting a request with IP options",
         Ipv4({.source = kRouter, .ttl = 62},
              IcmpError(kTypeUnreachable, 4,
                        OurRequestDatagram({.source = kUs, .destination = kTarget, .options = {1, 1, 1, 0}}))),
         kRouter, 3, 4, 62, {}},
        {"time exceeded quoting the first fragment of our request",
         TimeExceeded(First(OurRequestDatagram({.source = kUs, .destination = kTarget, .fragment = 0x2000}), 28)),
         kRouter, 11, 0, 250, {}},
        {"source quench", Ipv4({.source = kRouter, .ttl = 9}, IcmpError(kTypeSourceQuench, 0, routerQuote)),
         kRouter, 4, 0, 9, {}},
        {"parameter problem", Ipv4({.source = kRouter, .ttl = 10}, IcmpError(kTypeParameterProblem, 0, routerQuote)),
         kRouter, 12, 0, 10, {}},
        {"error followed by link padding", Concat(TimeExceeded(routerQuote), {0x55}), kRouter, 11, 0, 250, {}},
    };
    for (const RawAcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MatchedReply> reply = MatchRawPacket(c.datagram, kKey);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->from, c.from);
        EXPECT_EQ(reply->type, c.type);
        EXPECT_EQ(reply->code, c.code);
        EXPECT_EQ(reply->ttl, c.ttl);
        ExpectDataViewOf(*reply, c.datagram, c.data);
    }
}

// RFC 1191: a router that cannot forward a don't-fragment datagram says the MTU of the next
// hop in the low half of the word the echo header uses for the sequence; an older router
// leaves it zero. Only "fragmentation needed" carries it.
TEST(IcmpPacketRaw, FragmentationNeededCarriesTheNextHopMtu) {
    const Bytes quote = First(OurRequestDatagram(), 28);
    const struct {
        const char* name;
        Bytes datagram;
        std::uint16_t nextHopMtu;
    } cases[] = {
        {"fragmentation needed with the MTU", Ipv4({.source = kRouter}, Icmp(kTypeUnreachable, 4, 0, 1400, quote)),
         1400},
        {"fragmentation needed from a router before RFC 1191",
         Ipv4({.source = kRouter}, Icmp(kTypeUnreachable, 4, 0, 0, quote)), 0},
        {"port unreachable with the same word set", Ipv4({.source = kRouter}, Icmp(kTypeUnreachable, 3, 0, 1400, quote)),
         0},
        {"time exceeded with the same word set", Ipv4({.source = kRouter}, Icmp(kTypeTimeExceeded, 0, 0, 1400, quote)),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MatchedReply> reply = MatchRawPacket(c.datagram, kKey);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->nextHopMtu, c.nextHopMtu);
    }
}

struct RawRejectCase {
    std::string name;
    Bytes datagram;
    EchoKey key = kKey;
};

Bytes WithByte(Bytes datagram, std::size_t offset, std::uint8_t value) {
    datagram[offset] = value;
    return datagram;
}

TEST(IcmpPacketRaw, RejectsForeignMalformedAndUnrelatedDatagrams) {
    const Bytes ourRequest = OurRequestDatagram();
    const Bytes routerQuote = First(ourRequest, 28);
    const Bytes reply = EchoReply(kId, kSeq);
    const std::vector<RawRejectCase> cases = {
        {"empty", {}},
        {"another identifier", Ipv4({}, EchoReply(0x3412, kSeq))},
        {"another sequence", Ipv4({}, EchoReply(kId, kSeq + 1))},
        {"raw socket checks the identifier even when told not to", Ipv4({}, EchoReply(0x3412, kSeq)),
         kKernelDemuxKey},
        {"another source", Ipv4({.source = kStranger}, reply)},
        {"bad checksum", Ipv4({}, FlipLastByte(reply))},
        {"our own echo request seen on loopback", Ipv4({.destination = kTarget}, EchoRequest(kId, kSeq))},
        {"IHL 4", ShortHeaderReplyDatagram()},
        {"IHL 0", Ipv4({.ihlWords = 0}, reply)},
        {"IHL 15 past the end", Ipv4({.ihlWords = 15}, EchoReply(kId, kSeq, {}))},
        {"IHL 15 past the total length, into padding",
         Concat(Ipv4({.ihlWords = 15}, EchoReply(kId, kSeq, {})), Bytes(60, 0))},
        {"version 6", Ipv4({.version = 6}, reply)},
        {"version 0", Ipv4({.version = 0}, reply)},
        {"more fragments", Ipv4({.fragment = 0x2000}, reply)},
        {"later fragment", Ipv4({.fragment = 0x0001}, reply)},
        {"later fragment with don't-fragment set", Ipv4({.fragment = 0x4000 | 0x0100}, reply)},
        {"protocol UDP", Ipv4({.protocol = 17}, reply)},
        {"total length 0", Ipv4({.totalLength = 0}, reply)},
        {"total length short of the ICMP header", Ipv4({.totalLength = 27}, reply)},
        {"total length past what was received", Ipv4({.totalLength = 20 + 8 + 14}, reply)},
        {"redirect quoting our request", Ipv4({.source = kRouter}, IcmpError(5, 1, routerQuote))},
        {"error type 42 quoting our request", Ipv4({.source = kRouter}, IcmpError(42, 0, routerQuote))},
        {"time exceeded with a bad checksum", FlipLastByte(TimeExceeded(routerQuote))},
        {"time exceeded arriving as a fragment",
         Ipv4({.source = kRouter, .fragment = 0x2000}, IcmpError(kTypeTimeExceeded, 0, routerQuote))},
        {"time exceeded quoting someone else's ping",
         TimeExceeded(Ipv4({.source = kUs, .destination = kTarget}, EchoRequest(0x4321, kSeq)))},
        {"time exceeded quoting another sequence",
         TimeExceeded(Ipv4({.source = kUs, .destination = kTarget}, EchoRequest(kId, kSeq + 1)))},
        {"time exceeded quoting another destination",
         TimeExceeded(OurRequestDatagram({.source = kUs, .destination = kStranger}))},
        {"time exceeded quoting a UDP datagram",
         TimeExceeded(OurRequestDatagram({.source = kUs, .destination = kTarget, .protocol = 17}))},
        {"time exceeded quoting an echo reply",
         TimeExceeded(Ipv4({.source = kUs, .destination = kTarget}, EchoReply(kId, kSeq)))},
        {"time exceeded quoting a later fragment",
         TimeExceeded(OurRequestDatagram({.source = kUs, .destination = kTarget, .fragment = 0x0005}))},
        {"time exceeded quoting IPv6", TimeExceeded(OurRequestDatagram({.source = kUs, .destination = kTarget,
                                                                        .version = 6}))},
        {"time exceeded quoting IHL 4", TimeExceeded(WithByte(routerQuote, 0, 0x44))},
        {"time exceeded quoting IHL 15 past the quote", TimeExceeded(WithByte(routerQuote, 0, 0x4F))},
        {"time exceeded quoting 4 bytes of our request", TimeExceeded(First(ourRequest, 24))},
        {"time exceeded quoting 7 bytes of our request", TimeExceeded(First(ourRequest, 27))},
        {"time exceeded quoting part of an IP header", TimeExceeded(First(ourRequest, 12))},
        {"time exceeded quoting nothing", TimeExceeded({})},
    };
    for (const RawRejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(MatchRawPacket(c.datagram, c.key).has_value());
    }
}

// Whatever the receive buffer cut off, the total length still claims it: no prefix is taken,
// even where the missing bytes are zeros that leave the ICMP checksum as it was.
TEST(IcmpPacketRaw, RejectsEveryTruncation) {
    const std::vector<Bytes> packets = {OurReplyDatagram(kZeroTailData), TimeExceeded(OurRequestDatagram())};
    for (const Bytes& packet : packets) {
        ASSERT_TRUE(MatchRawPrefix(packet, packet.size()).has_value());
        for (std::size_t count = 0; count < packet.size(); ++count) {
            SCOPED_TRACE(count);
            EXPECT_FALSE(MatchRawPrefix(packet, count).has_value());
        }
    }
}

// --- ICMP datagram socket input ----------------------------------------------------------------

struct DatagramCase {
    std::string name;
    Bytes message;
    std::uint32_t source = kTarget;
    EchoKey key = kKey;
    bool accepted = false;
    std::uint32_t originalDestination = kTarget;
};

Bytes WithZeroChecksum(Bytes icmp) {
    PutU16(icmp, 2, 0);
    return icmp;
}

TEST(IcmpPacketDatagram, TakesOnlyOurEchoReply) {
    const Bytes reply = EchoReply(kId, kSeq);
    const std::vector<DatagramCase> cases = {
        {.name = "our reply", .message = reply, .accepted = true},
        {.name = "identifier rewritten by the kernel, not checked",
         .message = EchoReply(0x3412, kSeq),
         .key = kKernelDemuxKey,
         .accepted = true},
        {.name = "zero checksum is not verified", .message = WithZeroChecksum(reply), .accepted = true},
        {.name = "another identifier when checked", .message = EchoReply(0x3412, kSeq)},
        {.name = "another sequence", .message = EchoReply(kId, kSeq + 1), .key = kKernelDemuxKey},
        {.name = "another source", .message = reply, .source = kStranger},
        {.name = "bad checksum", .message = FlipLastByte(reply)},
        {.name = "bad checksum in the header", .message = WithByte(reply, 1, 1)},
        {.name = "our own echo request", .message = EchoRequest(kId, kSeq)},
        {.name = "time exceeded", .message = IcmpError(kTypeTimeExceeded, 0, First(OurRequestDatagram(), 28))},
    };
    for (const DatagramCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MatchedReply> matched = MatchDatagramPacket(c.message, c.source, c.key);
        ASSERT_EQ(matched.has_value(), c.accepted);
        if (matched) {
            EXPECT_EQ(matched->from, kTarget);
            EXPECT_EQ(matched->type, kTypeEchoReply);
            EXPECT_EQ(matched->code, 0);
            EXPECT_EQ(matched->ttl, 0);
            ExpectDataViewOf(*matched, c.message, kData);
        }
    }
}

// The message has no length field of its own, so the checksum is what stands against a cut;
// kData ends in non-zero bytes, which every cut changes.
TEST(IcmpPacketDatagram, RejectsEveryTruncation) {
    const Bytes reply = EchoReply(kId, kSeq);
    for (std::size_t count = 0; count < reply.size(); ++count) {
        SCOPED_TRACE(count);
        EXPECT_FALSE(MatchDatagramPacket(First(reply, count), kTarget, kKey).has_value());
    }
}

// --- ICMP datagram socket error queue -------------------------------------------------------------

struct ErrorQueueCase {
    std::string name;
    std::uint8_t type;
    std::uint8_t code;
    Bytes original;
    EchoKey key = kKey;
    bool accepted = false;
    std::uint32_t originalDestination = kTarget;
};

TEST(IcmpPacketErrorQueue, TakesErrorsAboutOurRequest) {
    const Bytes request = EchoRequest(kId, kSeq);
    const Bytes header = First(request, kHeaderSize);
    const std::vector<ErrorQueueCase> cases = {
        {"time exceeded, whole request", kTypeTimeExceeded, 0, request, kKey, true},
        {"host unreachable, header only", kTypeUnreachable, 1, header, kKey, true},
        {"administratively prohibited", kTypeUnreachable, 13, header, kKey, true},
        {"source quench", kTypeSourceQuench, 0, header, kKey, true},
        {"parameter problem", kTypeParameterProblem, 2, header, kKey, true},
        {"identifier rewritten by the kernel, not checked", kTypeTimeExceeded, 0, EchoRequest(0x3412, kSeq),
         kKernelDemuxKey, true},
        {"another identifier when checked", kTypeTimeExceeded, 0, EchoRequest(0x3412, kSeq)},
        {"another sequence", kTypeTimeExceeded, 0, EchoRequest(kId, kSeq + 1), kKernelDemuxKey},
        {"original is an echo reply", kTypeTimeExceeded, 0, EchoReply(kId, kSeq)},
        {"reported type echo reply", kTypeEchoReply, 0, request},
        {"reported type redirect", 5, 0, request},
        {"reported type echo request", kTypeEchoRequest, 0, request},
        {"reported type 42", 42, 0, request},
        {"original empty", kTypeTimeExceeded, 0, {}},
        // The kernel hands a ping socket any error quoting its identifier: one about an echo
        // to another host, with our sequence, is still not ours.
        {"quoted request went to another host", kTypeTimeExceeded, 0, request, kKernelDemuxKey, false, kRouter},
        {"unreachable about another host", kTypeUnreachable, 1, header, kKey, false, kRouter},
        {"no quoted destination given", kTypeTimeExceeded, 0, request, kKernelDemuxKey, false, 0},
    };
    for (const ErrorQueueCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MatchedReply> matched = MatchErrorQueueEntry(c.type, c.code, kRouter, c.originalDestination, c.original, c.key);
        ASSERT_EQ(matched.has_value(), c.accepted);
        if (matched) {
            EXPECT_EQ(matched->from, kRouter);
            EXPECT_EQ(matched->type, c.type);
            EXPECT_EQ(matched->code, c.code);
            EXPECT_EQ(matched->ttl, 0);
            EXPECT_TRUE(matched->data.empty());
        }
    }
}

// Routers may quote as little as the echo header; anything shorter cannot be tied to us.
TEST(IcmpPacketErrorQueue, NeedsTheWholeEchoHeaderOfTheOriginal) {
    const Bytes request = EchoRequest(kId, kSeq);
    for (std::size_t count = 0; count <= request.size(); ++count) {
        SCOPED_TRACE(count);
        const bool accepted =
            MatchErrorQueueEntry(kTypeTimeExceeded, 0, kRouter, kTarget, First(request, count), kKey).has_value();
        EXPECT_EQ(accepted, count >= kHeaderSize);
    }
}

// --- Status codes ----------------------------------------------------------------------------------

struct StatusCase {
    std::uint8_t type;
    std::uint8_t code;
    std::uint32_t expected;
};

TEST(IcmpPacketStatus, MapsTypeAndCodeToWindowsIpStatus) {
    const std::vector<StatusCase> cases = {
        {0, 0, 0},
        {3, 0, 11002},  {3, 1, 11003},  {3, 2, 11004},  {3, 3, 11005},   {3, 4, 11009},  {3, 5, 11012},
        {3, 6, 11003},  {3, 13, 11003}, {3, 255, 11003},
        {11, 0, 11013}, {11, 1, 11014}, {11, 2, 11050},
        {12, 0, 11015}, {12, 2, 11015},
        {4, 0, 11016},
        {5, 0, 11050},  {8, 0, 11050},  {255, 0, 11050},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
        EXPECT_EQ(IpStatusFor(c.type, c.code), c.expected);
    }
}

}  // namespace
}  // namespace sys::platform::icmp
