// What an ICMP socket hands back, sorted into "our reply" or "not ours", on hostile input.
//
// The first bytes of the input are the key of the echo request we sent (and the extra
// values the datagram and error-queue matchers take); the rest is the received packet, fed
// to all three matchers. Two control bits let the fuzzer repair a checksum, so that it can
// reach past that gate without having to guess sixteen bits.
//
// Whatever a matcher takes must be, by a plain reading of the headers here, exactly what the
// key describes, and its data view must lie inside the input. A taken packet must be refused
// once it is cut short (each cut a fresh allocation, so that a read past the new end is
// caught), and refused under a key that differs in the sequence, the identifier (where it is
// checked) or the destination.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/posix/icmp/icmp_packet.h"

namespace {

namespace icmp = sys::platform::icmp;

using Bytes = std::span<const std::uint8_t>;
using Buffer = std::vector<std::uint8_t>;

constexpr std::size_t kKeySize = 15;

// Control bits (input byte 8).
constexpr std::uint8_t kCheckIdentifier = 0x01;
constexpr std::uint8_t kFixRawChecksum = 0x02;
constexpr std::uint8_t kDatagramFromDestination = 0x04;
constexpr std::uint8_t kFixDatagramChecksum = 0x08;
constexpr std::uint8_t kErrorQuotesDestination = 0x10;

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "icmp_packet_fuzz: oracle failed: %s\n", what);
        std::abort();
    }
}

std::uint16_t U16(Bytes bytes, std::size_t pos) {
    return static_cast<std::uint16_t>((bytes[pos] << 8) | bytes[pos + 1]);
}

std::uint32_t Address(Bytes bytes, std::size_t pos) {
    std::uint32_t address = 0;
    std::memcpy(&address, bytes.data() + pos, 4);
    return address;
}

// RFC 1071, written out here rather than taken from the code under test.
std::uint16_t Checksum(Bytes bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
        if (i + 1 < bytes.size()) {
            sum += bytes[i + 1];
        }
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

void StoreChecksum(std::span<std::uint8_t> message) {
    message[2] = 0;
    message[3] = 0;
    const std::uint16_t sum = Checksum(message);
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum & 0xFF);
}

bool Inside(Bytes view, Bytes input) {
    return view.empty() ||
           (view.data() >= input.data() && view.data() + view.size() <= input.data() + input.size());
}

bool IsErrorType(std::uint8_t type) {
    return type == 3 || type == 4 || type == 11 || type == 12;
}

bool EchoHeaderIs(Bytes echo, std::uint8_t type, const icmp::EchoKey& key, bool checkIdentifier) {
    return echo.size() >= 8 && echo[0] == type && U16(echo, 6) == key.sequence &&
           (!checkIdentifier || U16(echo, 4) == key.identifier);
}

// A key that differs from `key` in one of the things that make a reply ours.
std::vector<icmp::EchoKey> ForeignKeys(const icmp::EchoKey& key, bool identifierMatters, bool destinationMatters) {
    std::vector<icmp::EchoKey> keys;
    icmp::EchoKey other = key;
    other.sequence ^= 1;
    keys.push_back(other);
    if (identifierMatters) {
        other = key;
        other.identifier ^= 0x8000;
        keys.push_back(other);
    }
    if (destinationMatters) {
        other = key;
        other.destination ^= 0x01000000;
        keys.push_back(other);
    }
    return keys;
}

std::optional<icmp::MatchedReply> MatchRawCopy(Bytes bytes, std::size_t length, const icmp::EchoKey& key) {
    const Buffer cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    return icmp::MatchRawPacket(cut, key);
}

// --- Raw socket ---------------------------------------------------------------------------------

void CheckRawMatch(Bytes datagram, const icmp::EchoKey& key, const icmp::MatchedReply& reply) {
    Require(datagram.size() >= 20 && (datagram[0] >> 4) == 4, "taken without an IPv4 header");
    const std::size_t ihl = std::size_t{datagram[0] & 0x0Fu} * 4;
    const std::size_t total = U16(datagram, 2);
    Require(ihl >= 20 && total >= ihl + 8 && total <= datagram.size(), "taken with a bad header or total length");
    Require(datagram[9] == 1, "taken with a protocol other than ICMP");
    Require((U16(datagram, 6) & 0x3FFF) == 0, "a fragment was taken");
    const Bytes message = datagram.subspan(ihl, total - ihl);
    Require(Checksum(message) == 0, "taken with a wrong checksum");
    Require(reply.type == message[0] && reply.code == message[1], "type or code");
    Require(reply.ttl == datagram[8], "ttl");
    Require(reply.from == Address(datagram, 12), "from is not the outer source");
    Require(Inside(reply.data, datagram), "data view outside the input");

    if (reply.type == icmp::kTypeEchoReply) {
        Require(EchoHeaderIs(message, 0, key, true), "an echo reply with another identifier or sequence");
        Require(Address(datagram, 12) == key.destination, "an echo reply from another node");
        Require(reply.data.data() == message.data() + 8 && reply.data.size() == message.size() - 8,
                "echo data is not the message after its header");
    } else {
        Require(IsErrorType(reply.type), "a type that is neither a reply nor an error");
        Require(reply.data.empty(), "data on an error");
        const Bytes quote = message.subspan(8);
        Require(quote.size() >= 20 && (quote[0] >> 4) == 4, "an error without a quoted IPv4 header");
        const std::size_t quotedIhl = std::size_t{quote[0] & 0x0Fu} * 4;
        Require(quotedIhl >= 20 && quotedIhl + 8 <= quote.size(), "a quote cut short was taken");
        Require(quote[9] == 1 && Address(quote, 16) == key.destination, "a quote of another datagram");
        Require((U16(quote, 6) & 0x1FFF) == 0, "a quote of a later fragment");
        Require(EchoHeaderIs(quote.subspan(quotedIhl), 8, key, true), "a quote of another echo request");
    }

    // Cut short anywhere below the total length it is no longer ours; the bytes past the
    // total length are padding and change nothing.
    Require(!MatchRawCopy(datagram, total - 1, key), "taken when cut one byte short");
    Require(!MatchRawCopy(datagram, ihl + (total - ihl) / 2, key), "taken when cut in half");
    const std::optional<icmp::MatchedReply> unpadded = MatchRawCopy(datagram, total, key);
    Require(unpadded && unpadded->type == reply.type && unpadded->from == reply.from &&
                unpadded->data.size() == reply.data.size(),
            "link padding changed the verdict");
    for (const icmp::EchoKey& other : ForeignKeys(key, true, true)) {
        Require(!icmp::MatchRawPacket(datagram, other), "taken under a foreign key");
    }
}

// Repairs the ICMP checksum of a datagram whose headers make that possible.
void FixRawChecksum(Buffer& datagram) {
    if (datagram.size() < 20) {
        return;
    }
    const std::size_t ihl = std::size_t{datagram[0] & 0x0Fu} * 4;
    const std::size_t total = U16(datagram, 2);
    if (ihl >= 20 && total >= ihl + 8 && total <= datagram.size()) {
        StoreChecksum(std::span(datagram).subspan(ihl, total - ihl));
    }
}

// --- Datagram socket and error queue --------------------------------------------------------

void CheckDatagramMatch(Bytes message, std::uint32_t source, const icmp::EchoKey& key,
                        const icmp::MatchedReply& reply) {
    Require(EchoHeaderIs(message, 0, key, key.checkIdentifier), "a datagram that is not our echo reply");
    Require(source == key.destination && reply.from == source, "a datagram from another node");
    Require(U16(message, 2) == 0 || Checksum(message) == 0, "a datagram with a wrong checksum");
    Require(reply.type == 0 && reply.code == message[1] && reply.ttl == 0, "datagram type, code or ttl");
    Require(reply.data.data() == message.data() + 8 && reply.data.size() == message.size() - 8,
            "datagram data is not the message after its header");
    Require(Inside(reply.data, message), "datagram data outside the input");

    const Buffer header(message.begin(), message.begin() + 7);
    Require(!icmp::MatchDatagramPacket(header, source, key), "a datagram cut into its header was taken");
    for (const icmp::EchoKey& other : ForeignKeys(key, key.checkIdentifier, true)) {
        Require(!icmp::MatchDatagramPacket(message, source, other), "a datagram taken under a foreign key");
    }
    if (!key.checkIdentifier) {
        icmp::EchoKey other = key;
        other.identifier ^= 0x8000;
        Require(icmp::MatchDatagramPacket(message, source, other).has_value(),
                "the identifier counted where the kernel demultiplexes");
    }
}

void CheckErrorQueueMatch(std::uint8_t type, std::uint8_t code, std::uint32_t offender, std::uint32_t quoted,
                          Bytes original, const icmp::EchoKey& key, const icmp::MatchedReply& reply) {
    Require(IsErrorType(type), "an error-queue entry of a type that is no error");
    Require(quoted == key.destination, "an error about a request to another host");
    Require(EchoHeaderIs(original, 8, key, key.checkIdentifier), "an error about another request");
    Require(reply.type == type && reply.code == code && reply.from == offender && reply.ttl == 0,
            "error-queue type, code, offender or ttl");
    Require(reply.data.empty(), "data on an error-queue entry");

    const Buffer header(original.begin(), original.begin() + 7);
    Require(!icmp::MatchErrorQueueEntry(type, code, offender, quoted, header, key), "an original cut into its header");
    for (const icmp::EchoKey& other : ForeignKeys(key, key.checkIdentifier, true)) {
        Require(!icmp::MatchErrorQueueEntry(type, code, offender, quoted, original, other),
                "an error-queue entry taken under a foreign key");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kKeySize) {
        return 0;
    }
    const Bytes input(data, size);
    icmp::EchoKey key;
    key.destination = Address(input, 0);
    key.identifier = U16(input, 4);
    key.sequence = U16(input, 6);
    const std::uint8_t control = input[8];
    key.checkIdentifier = (control & kCheckIdentifier) != 0;
    const std::uint8_t errorType = input[9];
    const std::uint8_t errorCode = input[10];
    const std::uint32_t other = Address(input, 11);
    const Bytes packet = input.subspan(kKeySize);

    if ((control & kFixRawChecksum) == 0) {
        if (const auto reply = icmp::MatchRawPacket(packet, key)) {
            CheckRawMatch(packet, key, *reply);
        }
    } else {
        Buffer repaired(packet.begin(), packet.end());
        FixRawChecksum(repaired);
        if (const auto reply = icmp::MatchRawPacket(repaired, key)) {
            CheckRawMatch(repaired, key, *reply);
        }
    }

    const std::uint32_t source = (control & kDatagramFromDestination) != 0 ? key.destination : other;
    Buffer message(packet.begin(), packet.end());
    if ((control & kFixDatagramChecksum) != 0 && message.size() >= 8) {
        StoreChecksum(message);
    }
    if (const auto reply = icmp::MatchDatagramPacket(message, source, key)) {
        CheckDatagramMatch(message, source, key, *reply);
    }

    const std::uint32_t quoted = (control & kErrorQuotesDestination) != 0 ? key.destination : other;
    if (const auto reply = icmp::MatchErrorQueueEntry(errorType, errorCode, other, quoted, packet, key)) {
        CheckErrorQueueMatch(errorType, errorCode, other, quoted, packet, key, *reply);
    }
    return 0;
}
