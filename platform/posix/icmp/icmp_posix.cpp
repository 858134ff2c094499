// The ICMP echo library on Linux, IPv4, on the echo-socket layer (echo_socket.h). An ICMP
// datagram socket where the ping group range lets the user have one, a raw ICMP socket
// otherwise. Time-exceeded and unreachable answers count as replies: on a datagram socket
// they arrive on the error queue (IP_RECVERR), on a raw socket as ordinary packets that
// quote our request. Whatever else arrives (other programs' pings, our own request seen on
// loopback, damaged packets) is passed over and the wait goes on for the time that is left.
// The wait also ends when the calling thread's cancel event is set.

#include <time.h>  // before linux/errqueue.h, which needs struct timespec
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/posix/handles_posix.h"
#include "platform/posix/icmp/echo_socket.h"
#include "platform/posix/icmp/icmp_handle.h"
#include "platform/posix/icmp/icmp_packet.h"
#include "platform/posix/posix_impl.h"

namespace sys::platform {

namespace {

constexpr int kDefaultTtl = 128;

// Raw sockets see every ICMP packet of the machine; the kernel filter keeps out the types
// that can never be an answer to an echo request.
bool FilterRawSocket(int fd) {
    icmp_filter filter{};
    filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH)
                    | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
    return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
}

// Every raw ICMP socket also gets a copy of every other echo's answers: with a trace's
// echoes in flight together, each answer would wake and be parsed by each of their
// sockets. This socket filter passes only what could be an answer to this handle: an echo
// reply carrying `identifier`, or an error whose quoted echo request carries it. It is
// looser than the matching (no checksum, address or sequence), which still decides.
// The packet starts at the IPv4 header; a load past its end drops it.
bool FilterIdentifier(int fd, std::uint16_t identifier) {
    constexpr std::uint32_t kKeep = 0xFFFF;  // the whole datagram
    sock_filter program[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                        // 0: X = outer header size
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                         // 1: ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 2),     // 2: reply -> 3, else -> 5
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                         // 3: its identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 13, 14),       // 4: -> 18 keep, 19 drop
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_DEST_UNREACH, 3, 0),  // 5: errors -> 9
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_SOURCE_QUENCH, 2, 0), // 6
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_TIME_EXCEEDED, 1, 0), // 7
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_PARAMETERPROB, 0, 10),// 8: else -> 19 drop
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),                         // 9: quoted version and size
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0F),                     // 10
        BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),                        // 11: quoted header size
        BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),                        // 12
        BPF_STMT(BPF_MISC | BPF_TAX, 0),                               // 13: X + 8 = quoted ICMP
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),                         // 14: quoted type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHO, 0, 3),          // 15: request -> 16, else -> 19
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 12),                        // 16: quoted identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),         // 17: -> 18 keep, 19 drop
        BPF_STMT(BPF_RET | BPF_K, kKeep),                              // 18
        BPF_STMT(BPF_RET | BPF_K, 0),                                  // 19
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

// A datagram socket hands over a router's time-exceeded or unreachable answer only on its
// error queue (IP_RECVERR), and the reply's TTL only with IP_RECVTTL.
bool Prepare(echo::Socket& socket, std::uint16_t identifier) {
    if (!socket.Datagram()) {
        return FilterRawSocket(socket.Fd()) && FilterIdentifier(socket.Fd(), identifier);
    }
    return socket.ReceiveErrors(IPPROTO_IP, IP_RECVERR) && socket.SetOption(IPPROTO_IP, IP_RECVTTL, 1);
}

bool ApplyOptions(const echo::Socket& socket, const IP_OPTION_INFORMATION* options) {
    const int ttl = options ? options->Ttl : kDefaultTtl;
    const int tos = options ? options->Tos : 0;
    // Don't-fragment in probing mode: the request leaves at its own size whatever the kernel
    // has learnt of the path (so a search on sizes sees every router's answer, not the
    // cache's), the host refuses only what its interface cannot send (EMSGSIZE), and a
    // router's "fragmentation needed" comes back as an answer with the next-hop MTU.
    const int pmtu = options && (options->Flags & IP_FLAG_DF) ? IP_PMTUDISC_PROBE : IP_PMTUDISC_DONT;
    return socket.SetOption(IPPROTO_IP, IP_TTL, ttl) && socket.SetOption(IPPROTO_IP, IP_TOS, tos)
           && socket.SetOption(IPPROTO_IP, IP_MTU_DISCOVER, pmtu);
}

struct Received {
    icmp::MatchedReply reply;
    std::vector<std::uint8_t> storage;  // what reply.data points into
    std::uint32_t nextHopMtu = 0;  // "fragmentation needed": the router's figure, if it gave one
};

// The storage moves with the match, so the match's data view stays valid.
Received Take(echo::Message& message, const icmp::MatchedReply& match) {
    return Received{match, message.TakeStorage()};
}

std::uint32_t AddressOf(const sockaddr* address) {
    return address != nullptr ? reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr : 0;
}

// An error-queue entry, when it is an ICMP answer to our request.
std::optional<Received> MatchErrorQueue(echo::Message& message, const icmp::EchoKey& key) {
    const std::optional<echo::ErrorEntry> error = message.Error();
    if (!error || error->level != IPPROTO_IP || error->origin != SO_EE_ORIGIN_ICMP) {
        return std::nullopt;
    }
    // The address the failed request was sent to; an entry without one is nobody's answer.
    const std::uint32_t originalDestination = AddressOf(message.Peer(AF_INET, sizeof(sockaddr_in)));
    const std::uint32_t offender =
        error->offenderLength >= sizeof(sockaddr_in) && error->offender.ss_family == AF_INET
            ? AddressOf(reinterpret_cast<const sockaddr*>(&error->offender))
            : 0;
    auto match = icmp::MatchErrorQueueEntry(error->type, error->code, offender, originalDestination, message.Bytes(),
                                            key);
    if (!match) {
        return std::nullopt;
    }
    Received received = Take(message, *match);
    if (error->error == EMSGSIZE) {
        received.nextHopMtu = error->info;  // the kernel's copy of the router's figure
    }
    return received;
}

std::optional<Received> MatchPacket(echo::Message& message, const echo::Socket& socket, const icmp::EchoKey& key) {
    if (message.Bytes().empty() || message.Truncated()) {
        return std::nullopt;
    }
    if (!socket.Datagram()) {
        auto match = icmp::MatchRawPacket(message.Bytes(), key);
        if (!match) {
            return std::nullopt;
        }
        Received received = Take(message, *match);
        received.nextHopMtu = match->nextHopMtu;
        return received;
    }
    auto match = icmp::MatchDatagramPacket(message.Bytes(), AddressOf(message.Peer(AF_INET, sizeof(sockaddr_in))), key);
    if (!match) {
        return std::nullopt;
    }
    if (const std::optional<int> ttl = message.IntControl(IPPROTO_IP, IP_TTL)) {
        match->ttl = static_cast<std::uint8_t>(*ttl);
    }
    return Take(message, *match);
}

void FillReply(const Received& received, DWORD roundTripMs, void* replyBuffer, DWORD replySize) {
    auto* reply = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
    auto* dataArea = static_cast<std::uint8_t*>(replyBuffer) + sizeof(ICMP_ECHO_REPLY);
    const std::size_t room = replySize - sizeof(ICMP_ECHO_REPLY);
    const std::size_t copied = std::min<std::size_t>({received.reply.data.size(), room, 0xFFFF});
    if (copied > 0) {
        std::memmove(dataArea, received.reply.data.data(), copied);
    }
    *reply = ICMP_ECHO_REPLY{};
    reply->Address = received.reply.from;
    reply->Status = icmp::IpStatusFor(received.reply.type, received.reply.code);
    reply->RoundTripTime = roundTripMs;
    reply->DataSize = static_cast<WORD>(copied);
    reply->Data = dataArea;
    reply->Options.Ttl = received.reply.ttl;
}

}  // namespace

HANDLE OpenIcmpHandle(int domain, int protocol, bool ipv6, bool (*prepare)(echo::Socket&, std::uint16_t)) {
    auto handle = std::make_shared<IcmpHandleObject>();
    handle->ipv6 = ipv6;
    if (const DWORD error = echo::Socket::OpenEcho(domain, protocol, handle->socket); error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (!handle->socket.Datagram()) {
        handle->identifier = RandomSixteenBits();  // before the options: a filter may hold it
    }
    // A socket without its options would not fail here but later and obscurely: without
    // the error queue every router's answer is lost and a trace waits out the time-out of
    // each probe; without the filter every ICMP packet of the machine wakes the wait. The
    // handle is refused instead, with the reason.
    if (!prepare(handle->socket, handle->identifier)) {
        const int error = errno;
        handle.reset();  // closes the socket
        SetLastError(echo::ErrorCode(echo::Step::Option, error));
        return INVALID_HANDLE_VALUE;
    }
    return OpenHandle(std::move(handle));
}

HANDLE IcmpCreateFile() {
    return OpenIcmpHandle(AF_INET, IPPROTO_ICMP, false, &Prepare);
}

BOOL IcmpCloseHandle(HANDLE icmpHandle) {
    // Only a handle of this library: an event or a started program is not closed here.
    if (HandleObject<IcmpHandleObject>(icmpHandle) == nullptr || !RemoveHandle(icmpHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

std::uint64_t IcmpLastRoundTripMicroseconds() {
    return echo::LastRoundTrip();
}

DWORD IcmpLastNextHopMtu() {
    return echo::LastNextHopMtu();
}

DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, void* requestData, WORD requestSize,
                   IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize, DWORD timeout) {
    echo::ResetLastRoundTrip();
    const std::shared_ptr<IcmpHandleObject> handle = HandleObject<IcmpHandleObject>(icmpHandle);
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (handle->ipv6) {  // an Icmp6CreateFile handle sends with Icmp6SendEcho2
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Room for one reply record and the eight bytes an error answer may carry.
    if (replyBuffer == nullptr || replySize < sizeof(ICMP_ECHO_REPLY) + 8
        || (requestData == nullptr && requestSize > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const echo::Socket& socket = handle->socket;
    if ((requestOptions && requestOptions->Ttl == 0) || !ApplyOptions(socket, requestOptions)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    icmp::EchoKey key;
    key.destination = destination;
    key.sequence = NextSequence();
    key.identifier = handle->identifier;
    key.checkIdentifier = !socket.Datagram();
    const auto payload = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(requestData), requestSize);
    std::vector<std::uint8_t> request = icmp::BuildEchoRequest(key.identifier, key.sequence, payload);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = destination;
    iovec vector{request.data(), request.size()};
    const DWORD ended = echo::Exchange(socket, echo::MessageTo(&target, sizeof target, vector), timeout,
                                       [&](echo::Message& answer, std::uint64_t roundTripUs) {
                                           const std::optional<Received> received =
                                               answer.FromErrorQueue() ? MatchErrorQueue(answer, key)
                                                                       : MatchPacket(answer, socket, key);
                                           if (received) {
                                               FillReply(*received, static_cast<DWORD>(roundTripUs / 1000),
                                                         replyBuffer, replySize);
                                               echo::RecordLastNextHopMtu(received->nextHopMtu);
                                           }
                                           return received.has_value();
                                       });
    if (ended != ERROR_SUCCESS) {
        SetLastError(ended);
        return 0;
    }
    return 1;
}

}  // namespace sys::platform
