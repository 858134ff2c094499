#include "platform/posix/icmp/icmp_packet.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_cursor.h"
#include "platform/posix/icmp/icmp_header.h"
#include "sys/errors.h"

namespace sys::platform::icmp {
namespace {

constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::uint8_t kIpVersion4 = 4;
constexpr std::size_t kIpMinHeaderSize = 20;

constexpr std::uint16_t kMoreFragments = 0x2000;
constexpr std::uint16_t kFragmentOffsetMask = 0x1FFF;

// ICMP header field offsets, for building a request.
constexpr std::size_t kIcmpType = 0;
constexpr std::size_t kIcmpCode = 1;
constexpr std::size_t kIcmpChecksum = 2;
constexpr std::size_t kIcmpIdentifier = 4;
constexpr std::size_t kIcmpSequence = 6;
constexpr std::uint8_t kCodeFragmentationNeeded = 4;

void WriteU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Addresses stay in the byte order they had on the wire, as the caller's key holds them.
std::uint32_t ReadAddress(ByteCursor& in) {
    std::uint32_t address = 0;
    const std::span<const std::uint8_t> bytes = in.Bytes(sizeof address);
    if (bytes.size() == sizeof address) {
        std::memcpy(&address, bytes.data(), sizeof address);
    }
    return address;
}

// An IPv4 header that lies wholly inside the bytes it was read from. `rest` runs from the end
// of the header (options included) to the end of those bytes; how much of it belongs to the
// datagram is for the caller to decide, because an outer datagram and a quoted one differ there.
struct Ipv4Header {
    std::size_t headerSize = 0;
    std::uint16_t totalLength = 0;
    std::uint16_t fragment = 0;  // flags and offset
    std::uint8_t ttl = 0;
    std::uint8_t protocol = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::span<const std::uint8_t> rest;
};

std::optional<Ipv4Header> ReadIpv4Header(std::span<const std::uint8_t> bytes) {
    ByteCursor in(bytes);
    const std::uint8_t versionAndLength = in.U8();
    Ipv4Header header;
    header.headerSize = static_cast<std::size_t>(versionAndLength & 0x0F) * 4;
    in.Skip(1);  // type of service
    header.totalLength = in.U16();
    in.Skip(2);  // identification
    header.fragment = in.U16();
    header.ttl = in.U8();
    header.protocol = in.U8();
    in.Skip(2);  // header checksum
    header.source = ReadAddress(in);
    header.destination = ReadAddress(in);
    if (in.Failed() || (versionAndLength >> 4) != kIpVersion4 || header.headerSize < kIpMinHeaderSize
        || header.headerSize > bytes.size()) {
        return std::nullopt;
    }
    header.rest = bytes.subspan(header.headerSize);
    return header;
}

bool IsFragment(std::uint16_t fragment) {
    return (fragment & kMoreFragments) != 0 || (fragment & kFragmentOffsetMask) != 0;
}

bool IsErrorType(std::uint8_t type) {
    return type == kTypeUnreachable || type == kTypeSourceQuench || type == kTypeTimeExceeded ||
           type == kTypeParameterProblem;
}

bool EchoIdsMatch(const IcmpHeader& header, const EchoKey& key, bool checkIdentifier) {
    return header.sequence == key.sequence && (!checkIdentifier || header.identifier == key.identifier);
}

bool IsOurEchoRequest(std::span<const std::uint8_t> icmp, const EchoKey& key, bool checkIdentifier) {
    const std::optional<IcmpHeader> header = ReadIcmpHeader(icmp);
    return header && header->type == kTypeEchoRequest && EchoIdsMatch(*header, key, checkIdentifier);
}

// The ICMP message of a received datagram, bounded by the total length. A datagram the receive
// buffer cut short is refused: its checksum no longer covers what we hold, and a cut through
// trailing zero bytes would even leave that checksum looking right.
std::optional<std::span<const std::uint8_t>> OuterIcmpMessage(const Ipv4Header& ip) {
    if (ip.protocol != kProtocolIcmp || IsFragment(ip.fragment)) {
        return std::nullopt;
    }
    const std::size_t totalLength = ip.totalLength;
    if (totalLength > ip.headerSize + ip.rest.size() || totalLength < ip.headerSize + kHeaderSize) {
        return std::nullopt;
    }
    return ip.rest.first(totalLength - ip.headerSize);
}

// The body of an ICMP error: the original datagram's IPv4 header and at least its first
// 8 payload bytes. The quoted total length and header checksum are not held against it,
// because routers are known to rewrite both; the quote itself is bounded by the outer message.
// Only a first fragment quotes the echo header, so a later one cannot be ours.
bool QuotesOurRequest(std::span<const std::uint8_t> quote, const EchoKey& key) {
    const std::optional<Ipv4Header> original = ReadIpv4Header(quote);
    return original && original->protocol == kProtocolIcmp && original->destination == key.destination &&
           (original->fragment & kFragmentOffsetMask) == 0 && IsOurEchoRequest(original->rest, key, true);
}

// `icmp` is the checked message of `ip`, with its header. An echo reply must come from the
// node we pinged; an error may come from any router on the way, so only what it quotes ties
// it to us.
bool IsOursOnRawSocket(const Ipv4Header& ip, const IcmpHeader& header, std::span<const std::uint8_t> icmp,
                       const EchoKey& key) {
    if (header.type == kTypeEchoReply) {
        return ip.source == key.destination && EchoIdsMatch(header, key, true);
    }
    return IsErrorType(header.type) && QuotesOurRequest(icmp.subspan(kHeaderSize), key);
}

MatchedReply Reply(std::uint32_t from, const IcmpHeader& header) {
    MatchedReply reply;
    reply.from = from;
    reply.type = header.type;
    reply.code = header.code;
    if (reply.type == kTypeUnreachable && reply.code == kCodeFragmentationNeeded) {
        reply.nextHopMtu = header.sequence;  // RFC 1191 puts the next-hop MTU where echoes have it
    }
    return reply;
}

std::uint32_t UnreachableStatus(std::uint8_t code) {
    switch (code) {
        case 0: return IP_DEST_NET_UNREACHABLE;
        case 1: return IP_DEST_HOST_UNREACHABLE;
        case 2: return IP_DEST_PROT_UNREACHABLE;
        case 3: return IP_DEST_PORT_UNREACHABLE;
        case 4: return IP_PACKET_TOO_BIG;
        case 5: return IP_BAD_ROUTE;
        default: return IP_DEST_HOST_UNREACHABLE;  // the other codes all say the host cannot be reached
    }
}

std::uint32_t TimeExceededStatus(std::uint8_t code) {
    switch (code) {
        case 0: return IP_TTL_EXPIRED_TRANSIT;
        case 1: return IP_TTL_EXPIRED_REASSEM;
        default: return IP_GENERAL_FAILURE;
    }
}

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
    // 64 bits hold the sum of any span that fits in memory without folding on the way.
    std::uint64_t sum = 0;
    ByteCursor in(bytes);
    while (in.Remaining() >= 2) {
        sum += in.U16();
    }
    if (!in.AtEnd()) {
        sum += static_cast<std::uint64_t>(in.U8()) << 8;  // an odd last byte is padded with a zero byte
    }
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::vector<std::uint8_t> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> packet(kHeaderSize + data.size(), 0);
    packet[kIcmpType] = kTypeEchoRequest;
    packet[kIcmpCode] = 0;
    WriteU16(packet, kIcmpIdentifier, identifier);
    WriteU16(packet, kIcmpSequence, sequence);
    std::ranges::copy(data, packet.begin() + static_cast<std::ptrdiff_t>(kHeaderSize));
    WriteU16(packet, kIcmpChecksum, InternetChecksum(packet));  // computed while the field is still zero
    return packet;
}

std::optional<MatchedReply> MatchRawPacket(std::span<const std::uint8_t> datagram, const EchoKey& key) {
    const std::optional<Ipv4Header> ip = ReadIpv4Header(datagram);
    if (!ip) {
        return std::nullopt;
    }
    const std::optional<std::span<const std::uint8_t>> icmp = OuterIcmpMessage(*ip);
    if (!icmp || InternetChecksum(*icmp) != 0) {
        return std::nullopt;
    }
    const std::optional<IcmpHeader> header = ReadIcmpHeader(*icmp);  // the total length covers it
    if (!header || !IsOursOnRawSocket(*ip, *header, *icmp, key)) {
        return std::nullopt;
    }
    MatchedReply reply = Reply(ip->source, *header);
    reply.ttl = ip->ttl;
    if (reply.type == kTypeEchoReply) {
        reply.data = icmp->subspan(kHeaderSize);
    }
    return reply;
}

std::optional<MatchedReply> MatchDatagramPacket(std::span<const std::uint8_t> message, std::uint32_t source,
                                                const EchoKey& key) {
    const std::optional<IcmpHeader> header = ReadIcmpHeader(message);
    if (!header || header->type != kTypeEchoReply || source != key.destination
        || !EchoIdsMatch(*header, key, key.checkIdentifier)) {
        return std::nullopt;
    }
    // The kernel has verified the checksum on the way in; a zero field is taken as "not
    // computed" and let through, anything else must add up here as well.
    if (header->checksum != 0 && InternetChecksum(message) != 0) {
        return std::nullopt;
    }
    MatchedReply reply = Reply(source, *header);
    reply.data = message.subspan(kHeaderSize);
    return reply;
}

std::optional<MatchedReply> MatchErrorQueueEntry(std::uint8_t type, std::uint8_t code, std::uint32_t offender,
                                                 std::uint32_t originalDestination,
                                                 std::span<const std::uint8_t> original, const EchoKey& key) {
    if (!IsErrorType(type) || originalDestination != key.destination
        || !IsOurEchoRequest(original, key, key.checkIdentifier)) {
        return std::nullopt;
    }
    MatchedReply reply;
    reply.from = offender;
    reply.type = type;
    reply.code = code;
    return reply;
}

std::uint32_t IpStatusFor(std::uint8_t type, std::uint8_t code) {
    switch (type) {
        case kTypeEchoReply: return IP_SUCCESS;
        case kTypeUnreachable: return UnreachableStatus(code);
        case kTypeTimeExceeded: return TimeExceededStatus(code);
        case kTypeParameterProblem: return IP_PARAM_PROBLEM;
        case kTypeSourceQuench: return IP_SOURCE_QUENCH;
        default: return IP_GENERAL_FAILURE;
    }
}

}  // namespace sys::platform::icmp
