#include "platform/posix/icmp/icmp6_packet.h"

#include <algorithm>

#include "platform/byte_cursor.h"
#include "platform/posix/icmp/icmp_header.h"
#include "sys/errors.h"

namespace sys::platform::icmp6 {
namespace {

constexpr std::uint8_t kNextHeaderIcmp6 = 58;
constexpr std::uint8_t kIpVersion6 = 6;

// ICMPv6 header field offsets, for building a request; an error's body starts after its
// 4-byte type-specific field.
constexpr std::size_t kType = 0;
constexpr std::size_t kIdentifier = 4;
constexpr std::size_t kSequence = 6;
constexpr std::size_t kErrorBody = 8;

Address ReadAddress(ByteCursor& in) {
    Address address{};
    const std::span<const std::uint8_t> bytes = in.Bytes(address.size());
    if (bytes.size() == address.size()) {
        std::ranges::copy(bytes, address.begin());
    }
    return address;
}

bool IsUnspecified(const Address& address) {
    return std::all_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte == 0; });
}

bool IsErrorType(std::uint8_t type) {
    return type == kTypeUnreachable || type == kTypePacketTooBig || type == kTypeTimeExceeded
           || type == kTypeParameterProblem;
}

bool IdsMatch(const IcmpHeader& header, const EchoKey& key, bool checkIdentifier) {
    return header.sequence == key.sequence && (!checkIdentifier || header.identifier == key.identifier);
}

bool IsOurEchoRequest(std::span<const std::uint8_t> icmp, const EchoKey& key, bool checkIdentifier) {
    const std::optional<IcmpHeader> header = ReadIcmpHeader(icmp);
    return header && header->type == kTypeEchoRequest && header->code == 0 && IdsMatch(*header, key, checkIdentifier);
}

// The invoking packet an error quotes: our request's IPv6 header, then its ICMPv6 header.
// An echo request of ours carries no extension headers, so the next header must be ICMPv6
// at once. The quoted payload length is not held against the quote: a router may cut the
// quote short to keep its answer within the minimum MTU.
bool QuotesOurRequest(std::span<const std::uint8_t> quote, const EchoKey& key) {
    ByteCursor in(quote);
    const std::uint8_t version = in.U8() >> 4;
    in.Skip(5);  // traffic class, flow label, payload length
    const std::uint8_t nextHeader = in.U8();
    in.Skip(1);  // hop limit
    const Address source = ReadAddress(in);
    const Address destination = ReadAddress(in);
    if (in.Failed() || version != kIpVersion6 || nextHeader != kNextHeaderIcmp6) {
        return false;
    }
    if (destination != key.destination) {
        return false;
    }
    if (!IsUnspecified(key.source) && source != key.source) {
        return false;
    }
    return IsOurEchoRequest(in.Rest(), key, true);
}

bool EchoesOurData(std::span<const std::uint8_t> icmp, const EchoKey& key) {
    const std::span<const std::uint8_t> data = icmp.subspan(kHeaderSize);
    return std::ranges::equal(data, key.data);
}

MatchedAnswer Answer(const Address& from, std::uint8_t type, std::uint8_t code) {
    MatchedAnswer answer;
    answer.from = from;
    answer.type = type;
    answer.code = code;
    return answer;
}

std::uint32_t UnreachableStatus(std::uint8_t code) {
    switch (code) {
        case 0: return IP_DEST_NO_ROUTE;
        case 1: return IP_DEST_PROHIBITED;
        case 2: return IP_DEST_SCOPE_MISMATCH;
        case 3: return IP_DEST_ADDR_UNREACHABLE;
        case 4: return IP_DEST_PORT_UNREACHABLE;
        // Source address failed ingress/egress policy, and a reject route: both a policy
        // that forbids the way, which Windows reports as prohibited.
        case 5:
        case 6: return IP_DEST_PROHIBITED;
        default: return IP_DEST_UNREACHABLE;
    }
}

std::uint32_t TimeExceededStatus(std::uint8_t code) {
    switch (code) {
        case 0: return IP_HOP_LIMIT_EXCEEDED;
        case 1: return IP_REASSEMBLY_TIME_EXCEEDED;
        default: return IP_TIME_EXCEEDED;
    }
}

std::uint32_t ParameterProblemStatus(std::uint8_t code) {
    switch (code) {
        case 0: return IP_BAD_HEADER;                // erroneous header field
        case 1: return IP_UNRECOGNIZED_NEXT_HEADER;
        default: return IP_PARAMETER_PROBLEM;        // unrecognized option, and later codes
    }
}

}  // namespace

std::vector<std::uint8_t> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> packet(kHeaderSize + data.size(), 0);
    packet[kType] = kTypeEchoRequest;
    packet[kIdentifier] = static_cast<std::uint8_t>(identifier >> 8);
    packet[kIdentifier + 1] = static_cast<std::uint8_t>(identifier & 0xFF);
    packet[kSequence] = static_cast<std::uint8_t>(sequence >> 8);
    packet[kSequence + 1] = static_cast<std::uint8_t>(sequence & 0xFF);
    std::ranges::copy(data, packet.begin() + static_cast<std::ptrdiff_t>(kHeaderSize));
    return packet;
}

std::optional<MatchedAnswer> MatchMessage(std::span<const std::uint8_t> message, const Address& from,
                                          const EchoKey& key, bool raw) {
    const std::optional<IcmpHeader> header = ReadIcmpHeader(message);
    if (!header) {
        return std::nullopt;
    }
    if (header->type == kTypeEchoReply) {
        const bool ours = header->code == 0 && from == key.destination
                          && IdsMatch(*header, key, raw || key.checkIdentifier) && EchoesOurData(message, key);
        return ours ? std::optional(Answer(from, header->type, 0)) : std::nullopt;
    }
    // A datagram socket hands errors over on its error queue only; one read as a message
    // is not trusted.
    if (!raw || !IsErrorType(header->type) || !QuotesOurRequest(message.subspan(kErrorBody), key)) {
        return std::nullopt;
    }
    MatchedAnswer answer = Answer(from, header->type, header->code);
    if (header->type == kTypePacketTooBig) {
        // The word after the checksum, which echoes split into identifier and sequence.
        answer.mtu = (std::uint32_t{header->identifier} << 16) | header->sequence;
    }
    return answer;
}

std::optional<MatchedAnswer> MatchErrorQueueEntry(std::uint8_t type, std::uint8_t code, const Address& offender,
                                                  const Address& originalDestination,
                                                  std::span<const std::uint8_t> original, const EchoKey& key) {
    if (!IsErrorType(type) || originalDestination != key.destination
        || !IsOurEchoRequest(original, key, key.checkIdentifier)) {
        return std::nullopt;
    }
    return Answer(offender, type, code);
}

std::uint32_t IpStatusFor(std::uint8_t type, std::uint8_t code) {
    switch (type) {
        case kTypeEchoReply: return IP_SUCCESS;
        case kTypeUnreachable: return UnreachableStatus(code);
        case kTypePacketTooBig: return IP_PACKET_TOO_BIG;
        case kTypeTimeExceeded: return TimeExceededStatus(code);
        case kTypeParameterProblem: return ParameterProblemStatus(code);
        default: return IP_GENERAL_FAILURE;
    }
}

}  // namespace sys::platform::icmp6
