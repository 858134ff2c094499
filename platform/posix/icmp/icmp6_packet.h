#pragma once

// ICMPv6 echo on the wire, for the IPv6 echo service on Linux: the request is built here,
// and what a socket hands back is sorted here into "an answer to our request" or "not
// ours". IPv6 sockets deliver the ICMPv6 message without the IP header (the sender comes
// with it, from the socket), so everything here starts at the ICMPv6 header. Each received
// byte is hostile: every length and offset is checked against the end of the input, and a
// message that is foreign, cut short or corrupt is never taken as an answer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sys::platform::icmp6 {

using Address = std::array<std::uint8_t, 16>;  // network order, as on the wire

inline constexpr std::size_t kHeaderSize = 8;         // type, code, checksum, identifier, sequence
inline constexpr std::size_t kIpv6HeaderSize = 40;

inline constexpr std::uint8_t kTypeUnreachable = 1;
inline constexpr std::uint8_t kTypePacketTooBig = 2;
inline constexpr std::uint8_t kTypeTimeExceeded = 3;
inline constexpr std::uint8_t kTypeParameterProblem = 4;
inline constexpr std::uint8_t kTypeEchoRequest = 128;
inline constexpr std::uint8_t kTypeEchoReply = 129;

// What identifies the echo request we sent.
struct EchoKey {
    Address source{};  // all zero: not known, so a quoted source is not held against it
    Address destination{};
    std::uint16_t identifier = 0;  // host order
    std::uint16_t sequence = 0;    // host order
    // False where the kernel picks the identifier itself (ICMPv6 datagram sockets), so the
    // value we chose never comes back.
    bool checkIdentifier = true;
    // The request's data, which an echo reply must carry back unchanged.
    std::span<const std::uint8_t> data;
};

struct MatchedAnswer {
    Address from{};  // the node that answered
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    // "Packet too big" read as a message (raw input): the MTU of the link the packet did not
    // fit (the second word of the ICMPv6 header); 0 otherwise.
    std::uint32_t mtu = 0;
};

// An echo request: type 128, code 0, identifier and sequence big-endian, then the data. The
// checksum covers an IPv6 pseudo-header, so it is left zero for the kernel to fill in.
std::vector<std::uint8_t> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> data);

// A message read from an ICMPv6 socket, sent by `from`.
// Takes an echo reply (type 129) from key.destination with our sequence (and identifier,
// when key.checkIdentifier) that carries our data back. On a raw socket (`raw`) also an
// error (types 1 to 4) whose quote holds our request: the invoking IPv6 header with next
// header ICMPv6, our destination and (when known) our source, then at least the 8-byte echo
// request header with our identifier and sequence; `from` is then the node that sent it.
// A raw socket sees every ICMPv6 message of the host, so there the identifier is checked
// whatever key.checkIdentifier says.
std::optional<MatchedAnswer> MatchMessage(std::span<const std::uint8_t> message, const Address& from,
                                          const EchoKey& key, bool raw);

// An entry of a datagram socket's error queue (IPV6_RECVERR): the ICMPv6 type and code the
// kernel reports, the offender, the original destination (the entry's msg_name) and the
// original message (our echo request from its ICMPv6 header on, possibly cut short by the
// router). Takes types 1 to 4 when the destination is ours and `original` holds at least an
// echo request header with our sequence (identifier only when key.checkIdentifier).
std::optional<MatchedAnswer> MatchErrorQueueEntry(std::uint8_t type, std::uint8_t code, const Address& offender,
                                                  const Address& originalDestination,
                                                  std::span<const std::uint8_t> original, const EchoKey& key);

// The IP status code, Windows numbering, that an answer of this type and code stands for.
std::uint32_t IpStatusFor(std::uint8_t type, std::uint8_t code);

}  // namespace sys::platform::icmp6
