#include "platform/posix/icmp/icmp_packet.h"

#include <algorithm>
#include <cstring>

#include "sys/errors.h"

namespace sys::platform::icmp {
namespace {

constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::uint8_t kIpVersion4 = 4;
constexpr std::size_t kIpMinHeaderSize = 20;

// IPv4 header field offsets.
constexpr std::size_t kIpTotalLength = 2;
constexpr std::size_t kIpFragment = 6;
constexpr std::size_t kIpTtl = 8;
constexpr std::size_t kIpProtocol = 9;
constexpr std::size_t kIpSource = 12;
constexpr std::size_t kIpDestination = 16;

constexpr std::uint16_t kMoreFragments = 0x2000;
constexpr std::uint16_t kFragmentOffsetMask = 0x1FFF;

// ICMP header field offsets.
constexpr std::size_t kIcmpType = 0;
constexpr std::size_t kIcmpCode = 1;
constexpr std::size_t kIcmpChecksum = 2;
constexpr std::size_t kIcmpIdentifier = 4;
constexpr std::size_t kIcmpSequence = 6;
constexpr std::size_t kIcmpNextHopMtu = 6;  // of "fragmentation needed": in place of the sequence
constexpr std::uint8_t kCodeFragmentationNeeded = 4;

// Callers check `offset + 2 <= bytes.size()` first; these never see a short span.
std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

void WriteU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

// Addresses stay in the byte order they had on the wire, as the caller's key holds them.
std::uint32_t ReadAddress(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t address = 0;
    std::memcpy(&address, bytes.data() + offset, sizeof address);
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
    if (bytes.size() < kIpMinHeaderSize || (bytes[0] >> 4) != kIpVersion4) {
        return std::nullopt;
    }
    const std::size_t headerSize = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
    if (headerSize < kIpMinHeaderSize || headerSize > bytes.size()) {
        return std::nullopt;
    }
    Ipv4Header header;
    header.headerSize = headerSize;
    header.totalLength = ReadU16(bytes, kIpTotalLength);
    header.fragment = ReadU16(bytes, kIpFragment);
    header.ttl = bytes[kIpTtl];
    header.protocol = bytes[kIpProtocol];
    header.source = ReadAddress(bytes, kIpSource);
    header.destination = ReadAddress(bytes, kIpDestination);
    header.rest = bytes.subspan(headerSize);
    return header;
}

bool IsFragment(std::uint16_t fragment) {
    return (fragment & kMoreFragments) != 0 || (fragment & kFragmentOffsetMask) != 0;
}

bool IsErrorType(std::uint8_t type) {
    return type == kTypeUnreachable || type == kTypeSourceQuench || type == kTypeTimeExceeded ||
           type == kTypeParameterProblem;
}

bool HasEchoHeader(std::span<const std::uint8_t> icmp) { return icmp.size() >= kHeaderSize; }

// `icmp` must hold a whole echo header.
bool EchoIdsMatch(std::span<const std::uint8_t> icmp, const EchoKey& key, bool checkIdentifier) {
    return ReadU16(icmp, kIcmpSequence) == key.sequence &&
           (!checkIdentifier || ReadU16(icmp, kIcmpIdentifier) == key.identifier);
}

bool IsOurEchoRequest(std::span<const std::uint8_t> icmp, const EchoKey& key, bool checkIdentifier) {
    return HasEchoHeader(icmp) && icmp[kIcmpType] == kTypeEchoRequest && EchoIdsMatch(icmp, key, checkIdentifier);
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

// `icmp` is the checked message of `ip`. An echo reply must come from the node we pinged; an
// error may come from any router on the way, so only what it quotes ties it to us.
bool IsOursOnRawSocket(const Ipv4Header& ip, std::span<const std::uint8_t> icmp, const EchoKey& key) {
    const std::uint8_t type = icmp[kIcmpType];
    if (type == kTypeEchoReply) {
        return ip.source == key.destination && EchoIdsMatch(icmp, key, true);
    }
    return IsErrorType(type) && QuotesOurRequest(icmp.subspan(kHeaderSize), key);
}

MatchedReply Reply(std::uint32_t from, std::span<const std::uint8_t> icmp) {
    MatchedReply reply;
    reply.from = from;
    reply.type = icmp[kIcmpType];
    reply.code = icmp[kIcmpCode];
    if (reply.type == kTypeUnreachable && reply.code == kCodeFragmentationNeeded) {
        reply.nextHopMtu = ReadU16(icmp, kIcmpNextHopMtu);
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
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        sum += ReadU16(bytes, i);
    }
    if (i < bytes.size()) {
        sum += static_cast<std::uint64_t>(bytes[i]) << 8;  // an odd last byte is padded with a zero byte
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
    if (!IsOursOnRawSocket(*ip, *icmp, key)) {
        return std::nullopt;
    }
    MatchedReply reply = Reply(ip->source, *icmp);
    reply.ttl = ip->ttl;
    if (reply.type == kTypeEchoReply) {
        reply.data = icmp->subspan(kHeaderSize);
    }
    return reply;
}

std::optional<MatchedReply> MatchDatagramPacket(std::span<const std::uint8_t> message, std::uint32_t source,
                                                const EchoKey& key) {
    if (!HasEchoHeader(message) || message[kIcmpType] != kTypeEchoReply || source != key.destination ||
        !EchoIdsMatch(message, key, key.checkIdentifier)) {
        return std::nullopt;
    }
    // The kernel has verified the checksum on the way in; a zero field is taken as "not
    // computed" and let through, anything else must add up here as well.
    if (ReadU16(message, kIcmpChecksum) != 0 && InternetChecksum(message) != 0) {
        return std::nullopt;
    }
    MatchedReply reply = Reply(source, message);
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
