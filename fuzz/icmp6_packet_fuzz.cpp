// What an ICMPv6 socket hands back, sorted into "an answer to our echo" or "not ours", on
// hostile input.
//
// The first bytes of the input are the key of the echo request we sent and the values the
// error-queue matcher takes besides the bytes; the rest is the received message, fed to both
// matchers. Whatever a matcher takes must be, by a plain reading of the headers here, exactly
// what the key describes. A taken message must be refused once it is cut below what made it
// ours (each cut a fresh allocation, so that a read past the new end is caught), and refused
// under a key that differs in the sequence, the identifier (where it is checked) or the
// destination.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "platform/posix/icmp/icmp6_packet.h"
#include "sys/errors.h"

namespace {

namespace icmp6 = sys::platform::icmp6;

using Bytes = std::span<const std::uint8_t>;
using Buffer = std::vector<std::uint8_t>;

// destination 16, source 16, identifier 2, sequence 2, control 1, error type 1, error code 1,
// data length 1.
constexpr std::size_t kKeySize = 40;

// Control bits (input byte 36).
constexpr std::uint8_t kCheckIdentifier = 0x01;
constexpr std::uint8_t kRaw = 0x02;
constexpr std::uint8_t kFromDestination = 0x04;  // else from the key's source
constexpr std::uint8_t kSourceUnknown = 0x08;
constexpr std::uint8_t kErrorFromDestination = 0x10;  // the error queue's original destination

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "icmp6_packet_fuzz: oracle failed: %s\n", what);
        std::abort();
    }
}

std::uint16_t U16(Bytes bytes, std::size_t pos) { return static_cast<std::uint16_t>((bytes[pos] << 8) | bytes[pos + 1]); }

icmp6::Address AddressAt(Bytes bytes, std::size_t pos) {
    icmp6::Address address;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), 16, address.begin());
    return address;
}

bool IsErrorType(std::uint8_t type) { return type >= 1 && type <= 4; }

bool EchoRequestIs(Bytes echo, const icmp6::EchoKey& key, bool checkIdentifier) {
    return echo.size() >= 8 && echo[0] == 128 && echo[1] == 0 && U16(echo, 6) == key.sequence
           && (!checkIdentifier || U16(echo, 4) == key.identifier);
}

std::vector<icmp6::EchoKey> ForeignKeys(const icmp6::EchoKey& key, bool identifierMatters) {
    std::vector<icmp6::EchoKey> keys;
    icmp6::EchoKey other = key;
    other.sequence ^= 1;
    keys.push_back(other);
    if (identifierMatters) {
        other = key;
        other.identifier ^= 0x8000;
        keys.push_back(other);
    }
    other = key;
    other.destination[15] ^= 1;
    keys.push_back(other);
    return keys;
}

std::optional<icmp6::MatchedAnswer> MatchCopy(Bytes message, std::size_t length, const icmp6::Address& from,
                                              const icmp6::EchoKey& key, bool raw) {
    const Buffer cut(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(length));
    return icmp6::MatchMessage(cut, from, key, raw);
}

void CheckMessage(Bytes message, const icmp6::Address& from, const icmp6::EchoKey& key, bool raw) {
    const auto match = icmp6::MatchMessage(message, from, key, raw);
    if (!match) {
        return;
    }
    Require(message.size() >= 8, "taken without a whole header");
    Require(match->type == message[0] && match->code == message[1], "type or code");
    Require(match->from == from, "from is not the sender");
    std::size_t minimum = 0;
    if (match->type == icmp6::kTypeEchoReply) {
        Require(message[1] == 0, "an echo reply with a code");
        Require(from == key.destination, "an echo reply from another node");
        Require(U16(message, 6) == key.sequence, "an echo reply with another sequence");
        Require(!(raw || key.checkIdentifier) || U16(message, 4) == key.identifier,
                "an echo reply with another identifier");
        Require(std::ranges::equal(message.subspan(8), key.data), "an echo reply with other data");
        minimum = message.size();
    } else {
        Require(raw, "an error taken from a datagram socket's data");
        Require(IsErrorType(match->type), "a type that is neither a reply nor an error");
        const Bytes quote = message.subspan(8);
        Require(quote.size() >= 48 && (quote[0] >> 4) == 6 && quote[6] == 58, "quote without an ICMPv6 header");
        Require(AddressAt(quote, 24) == key.destination, "quote of another destination");
        const bool sourceKnown = std::ranges::any_of(key.source, [](std::uint8_t b) { return b != 0; });
        Require(!sourceKnown || AddressAt(quote, 8) == key.source, "quote of another source");
        Require(EchoRequestIs(quote.subspan(40), key, true), "quote of another echo");
        minimum = 8 + 48;
    }
    const bool success = icmp6::IpStatusFor(match->type, match->code) == sys::IP_SUCCESS;
    Require(success == (match->type == icmp6::kTypeEchoReply), "status and type disagree");
    Require(!MatchCopy(message, minimum - 1, from, key, raw), "taken when cut short");
    for (const icmp6::EchoKey& other : ForeignKeys(key, raw || key.checkIdentifier)) {
        Require(!icmp6::MatchMessage(message, from, other, raw), "taken under a foreign key");
    }
}

void CheckErrorQueue(Bytes original, std::uint8_t type, std::uint8_t code, const icmp6::Address& originalDestination,
                     const icmp6::EchoKey& key) {
    const icmp6::Address offender = key.source;
    const auto match = icmp6::MatchErrorQueueEntry(type, code, offender, originalDestination, original, key);
    if (!match) {
        return;
    }
    Require(IsErrorType(type) && match->type == type && match->code == code, "type or code");
    Require(originalDestination == key.destination, "an answer about another destination");
    Require(EchoRequestIs(original, key, key.checkIdentifier), "an answer about another echo");
    Require(icmp6::IpStatusFor(type, code) != sys::IP_SUCCESS, "an error's status is success");
    const Buffer cut(original.begin(), original.begin() + 7);
    Require(!icmp6::MatchErrorQueueEntry(type, code, offender, originalDestination, cut, key), "taken when cut short");
    for (const icmp6::EchoKey& other : ForeignKeys(key, key.checkIdentifier)) {
        Require(!icmp6::MatchErrorQueueEntry(type, code, offender, originalDestination, original, other),
                "taken under a foreign key");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kKeySize) {
        return 0;
    }
    const Bytes input(data, size);
    const std::uint8_t control = input[36];
    const Buffer payload(input[39] % 64, 0x45);
    icmp6::EchoKey key;
    key.destination = AddressAt(input, 0);
    key.source = (control & kSourceUnknown) != 0 ? icmp6::Address{} : AddressAt(input, 16);
    key.identifier = U16(input, 32);
    key.sequence = U16(input, 34);
    key.checkIdentifier = (control & kCheckIdentifier) != 0;
    key.data = payload;
    const bool raw = (control & kRaw) != 0;
    const icmp6::Address from = (control & kFromDestination) != 0 ? key.destination : AddressAt(input, 16);

    // A fresh allocation of exactly the message, so a read past its end is caught.
    const Buffer message(input.begin() + kKeySize, input.end());
    CheckMessage(message, from, key, raw);
    const icmp6::Address originalDestination = (control & kErrorFromDestination) != 0 ? key.destination : from;
    CheckErrorQueue(message, input[37], input[38], originalDestination, key);
    return 0;
}
