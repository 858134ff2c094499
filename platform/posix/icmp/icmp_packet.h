#pragma once

// ICMP echo on the wire, for the echo service on Linux. The request is built here and
// everything a socket hands back is sorted here into "our reply" or "not ours"; sending and
// receiving are somebody else's job. A socket delivers other programs' pings, our own
// request looped back, redirects and whatever an attacker cares to forge, so each received
// byte is treated as hostile: every length and offset is checked against the end of the
// input, and a packet that is foreign, cut short or corrupt is never taken as our reply.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sys::platform::icmp {

inline constexpr std::size_t kHeaderSize = 8;  // type, code, checksum, identifier, sequence

inline constexpr std::uint8_t kTypeEchoReply = 0;
inline constexpr std::uint8_t kTypeUnreachable = 3;
inline constexpr std::uint8_t kTypeSourceQuench = 4;
inline constexpr std::uint8_t kTypeEchoRequest = 8;
inline constexpr std::uint8_t kTypeTimeExceeded = 11;
inline constexpr std::uint8_t kTypeParameterProblem = 12;

// What identifies the echo request we sent. Addresses are IPv4 in network byte order as they
// lie in memory: the bytes a.b.c.d in order, read into a uint32 with memcpy.
struct EchoKey {
    std::uint32_t destination = 0;
    std::uint16_t identifier = 0;  // host order
    std::uint16_t sequence = 0;    // host order
    // False where the kernel already demultiplexes by identifier: ICMP datagram sockets
    // rewrite it to their own port number, so the value we chose never comes back.
    bool checkIdentifier = true;
};

struct MatchedReply {
    std::uint32_t from = 0;  // the node that answered (network order, memory bytes)
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint8_t ttl = 0;  // TTL of the reply's IP header where one was seen (raw input); 0 otherwise
    // "Fragmentation needed" (type 3 code 4) on raw input: the next-hop MTU the router
    // wrote into the second half of the ICMP header (RFC 1191); 0 otherwise, and from a
    // router that predates RFC 1191.
    std::uint16_t nextHopMtu = 0;
    // Echo reply only: the echoed data after the 8-byte header, a view into the input (so it
    // lives only as long as the input buffer). Empty for errors.
    std::span<const std::uint8_t> data;
};

// The RFC 1071 one's-complement checksum, in host order, ready to be stored big-endian.
// Over a message that already carries a correct checksum it yields 0.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

// An echo request: type 8, code 0, checksum filled in, identifier and sequence big-endian,
// then the data.
std::vector<std::uint8_t> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                           std::span<const std::uint8_t> data);

// Raw ICMP socket input: a whole IPv4 datagram (header with options allowed, then ICMP).
// Takes an echo reply (type 0) from key.destination with our identifier and sequence, or an
// error (types 3, 4, 11, 12) that quotes our echo request: quoted IPv4 header with protocol
// ICMP, destination key.destination and fragment offset 0, followed by at least the 8-byte
// echo request header with our identifier and sequence; `from` is then the outer source.
// A raw socket sees every ping on the host, so the identifier is checked here whatever
// key.checkIdentifier says.
// The outer datagram must be IPv4, IHL >= 5, unfragmented, protocol ICMP, with a total length
// that covers the IP header and an ICMP header and that was received in full; bytes beyond the
// total length are link padding and ignored. The ICMP checksum must verify over the whole
// message.
std::optional<MatchedReply> MatchRawPacket(std::span<const std::uint8_t> datagram, const EchoKey& key);

// ICMP datagram socket input: the ICMP message without IP header, received from `source`.
// Only echo replies arrive this way (errors come through the error queue): type 0, our
// sequence (identifier only when key.checkIdentifier), source == key.destination, and the
// checksum verified when non-zero.
// The message carries no length of its own, so a read cut short by the buffer (MSG_TRUNC)
// must be dropped by the caller: a cut through trailing zero bytes leaves the checksum intact.
std::optional<MatchedReply> MatchDatagramPacket(std::span<const std::uint8_t> message, std::uint32_t source,
                                                const EchoKey& key);

// ICMP datagram socket error queue (IP_RECVERR): the ICMP type and code the kernel reports,
// the offender's address, the destination of the quoted request (the address recvmsg gives
// for an error-queue entry), and the original message the kernel hands back (our echo request
// from its ICMP header on, possibly truncated by the router). Takes types 3, 4, 11 and 12 when
// the quoted request went to key.destination and `original` holds at least the 8-byte header
// of an echo request with our sequence (identifier only when key.checkIdentifier); `from` is
// the offender. The kernel hands a ping socket every error that quotes its identifier,
// whatever the quoted request's destination, so that destination must be checked here.
std::optional<MatchedReply> MatchErrorQueueEntry(std::uint8_t type, std::uint8_t code, std::uint32_t offender,
                                                 std::uint32_t originalDestination,
                                                 std::span<const std::uint8_t> original, const EchoKey& key);

// The IP status code, Windows numbering, that a reply of this type and code stands for.
// Codes that ICMP does not define for a type map to the type's general meaning where it has
// one (host unreachable) and to IP_GENERAL_FAILURE otherwise.
std::uint32_t IpStatusFor(std::uint8_t type, std::uint8_t code);

}  // namespace sys::platform::icmp
