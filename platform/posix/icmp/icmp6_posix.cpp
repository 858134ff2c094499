// The IPv6 echo functions of the ICMP library on Linux, on the echo-socket layer
// (echo_socket.h). An ICMPv6 datagram socket where the ping group range lets the user have
// one (the same net.ipv4.ping_group_range as for IPv4), a raw ICMPv6 socket otherwise, as
// iputils' ping does it. Checksums are the kernel's on both.
// A router's answer (hop limit exceeded, unreachable, packet too big, parameter problem)
// counts as an answer: on a datagram socket it arrives on the error queue (IPV6_RECVERR),
// on a raw socket as an ordinary message that quotes our request. Whatever else arrives is
// passed over and the wait goes on for the time that is left; it also ends when the calling
// thread's cancel event is set.

#include <time.h>  // before linux/errqueue.h, which needs struct timespec
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/posix/handles_posix.h"
#include "platform/posix/icmp/echo_socket.h"
#include "platform/posix/icmp/icmp6_packet.h"
#include "platform/posix/icmp/icmp_handle.h"
#include "platform/posix/posix_impl.h"

namespace sys::platform {

namespace {

constexpr int kDefaultHopLimit = 128;
constexpr std::size_t kErrorAnswerData = 8;  // room a caller's reply buffer keeps beyond the record

static_assert(sizeof(SOCKADDR_IN6) == sizeof(sockaddr_in6));
static_assert(offsetof(SOCKADDR_IN6, sin6_addr) == offsetof(sockaddr_in6, sin6_addr));
static_assert(offsetof(SOCKADDR_IN6, sin6_scope_id) == offsetof(sockaddr_in6, sin6_scope_id));

// A raw socket sees every ICMPv6 message of the machine; the kernel filter keeps out the
// types that can never answer an echo request (neighbour discovery above all).
bool FilterRawSocket(int fd) {
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
    ICMP6_FILTER_SETPASS(ICMP6_PACKET_TOO_BIG, &filter);
    ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
    ICMP6_FILTER_SETPASS(ICMP6_PARAM_PROB, &filter);
    return ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
}

// A datagram socket hands over a router's answer only on its error queue.
bool Prepare(echo::Socket& socket, std::uint16_t /*identifier*/) {
    return socket.Datagram() ? socket.ReceiveErrors(IPPROTO_IPV6, IPV6_RECVERR) : FilterRawSocket(socket.Fd());
}

icmp6::Address AddressOf(const in6_addr& address) {
    icmp6::Address bytes;
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

bool IsUnspecified(const in6_addr& address) {
    static const in6_addr any = IN6ADDR_ANY_INIT;
    return std::memcmp(&address, &any, sizeof address) == 0;
}

// The source address the kernel picks for this destination: what a connected UDP socket is
// given. An error answer quotes it, which ties the answer to this echo. Unknown (all zero)
// when there is no route, and then the send itself says why.
in6_addr SourceFor(const sockaddr_in6& destination) {
    in6_addr source = IN6ADDR_ANY_INIT;
    const int probe = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (probe < 0) {
        return source;
    }
    sockaddr_in6 target = destination;
    target.sin6_port = 0x0909;  // any port (the same in either byte order): a UDP connect sends nothing
    sockaddr_in6 local{};
    socklen_t length = sizeof local;
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0
        && getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin6_family == AF_INET6) {
        source = local.sin6_addr;
    }
    close(probe);
    return source;
}

// The caller's source address (IPV6_PKTINFO) on the request, in `control`.
void SetSource(msghdr& request, const in6_addr& source, std::span<char> control) {
    request.msg_control = control.data();
    request.msg_controllen = control.size();
    cmsghdr* info = CMSG_FIRSTHDR(&request);
    info->cmsg_level = IPPROTO_IPV6;
    info->cmsg_type = IPV6_PKTINFO;
    info->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
    in6_pktinfo packetInfo{};
    packetInfo.ipi6_addr = source;
    std::memcpy(CMSG_DATA(info), &packetInfo, sizeof packetInfo);
}

struct Answer {
    icmp6::MatchedAnswer match;
    std::uint32_t scopeId = 0;
    std::vector<std::uint8_t> data;  // echoed data (echo replies only)
    std::uint32_t mtu = 0;           // "packet too big": the link's MTU
};

const sockaddr_in6* PeerOf(const echo::Message& message) {
    return reinterpret_cast<const sockaddr_in6*>(message.Peer(AF_INET6, sizeof(sockaddr_in6)));
}

// An error-queue entry, when it is an ICMPv6 answer to our request.
std::optional<Answer> MatchErrorQueue(const echo::Message& message, const icmp6::EchoKey& key) {
    const sockaddr_in6* peer = PeerOf(message);
    const std::optional<echo::ErrorEntry> error = message.Error();
    if (peer == nullptr || !error || error->level != IPPROTO_IPV6 || error->origin != SO_EE_ORIGIN_ICMP6
        || error->offenderLength < sizeof(sockaddr_in6) || error->offender.ss_family != AF_INET6) {
        return std::nullopt;
    }
    const auto& offender = reinterpret_cast<const sockaddr_in6&>(error->offender);
    const auto match = icmp6::MatchErrorQueueEntry(error->type, error->code, AddressOf(offender.sin6_addr),
                                                   AddressOf(peer->sin6_addr), message.Bytes(), key);
    if (!match) {
        return std::nullopt;
    }
    return Answer{*match, offender.sin6_scope_id, {}, error->error == EMSGSIZE ? error->info : 0};
}

std::optional<Answer> MatchMessage(const echo::Message& message, const echo::Socket& socket,
                                   const icmp6::EchoKey& key) {
    const sockaddr_in6* peer = PeerOf(message);
    if (message.Truncated() || peer == nullptr) {
        return std::nullopt;
    }
    const auto match = icmp6::MatchMessage(message.Bytes(), AddressOf(peer->sin6_addr), key, !socket.Datagram());
    if (!match) {
        return std::nullopt;
    }
    Answer answer{*match, peer->sin6_scope_id, {}, match->mtu};
    if (match->type == icmp6::kTypeEchoReply) {
        const auto data = message.Bytes().subspan(icmp6::kHeaderSize);
        answer.data.assign(data.begin(), data.end());
    }
    return answer;
}

void FillReply(const Answer& answer, DWORD roundTripMs, void* replyBuffer, DWORD replySize) {
    auto* dataArea = static_cast<std::uint8_t*>(replyBuffer) + sizeof(ICMPV6_ECHO_REPLY);
    const std::size_t room = replySize - sizeof(ICMPV6_ECHO_REPLY);
    const std::size_t copied = std::min(answer.data.size(), room);
    if (copied > 0) {
        std::memcpy(dataArea, answer.data.data(), copied);
    }
    ICMPV6_ECHO_REPLY reply{};
    std::memcpy(reply.Address.sin6_addr, answer.match.from.data(), sizeof reply.Address.sin6_addr);
    reply.Address.sin6_scope_id = answer.scopeId;
    reply.Status = icmp6::IpStatusFor(answer.match.type, answer.match.code);
    reply.RoundTripTime = roundTripMs;
    std::memcpy(replyBuffer, &reply, sizeof reply);
}

}  // namespace

HANDLE Icmp6CreateFile() {
    return OpenIcmpHandle(AF_INET6, IPPROTO_ICMPV6, true, &Prepare);
}

DWORD Icmp6SendEcho2(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE* apcRoutine, void* /*apcContext*/,
                     SOCKADDR_IN6* sourceAddress, SOCKADDR_IN6* destinationAddress, void* requestData,
                     WORD requestSize, IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize,
                     DWORD timeout) {
    echo::ResetLastRoundTrip();
    const std::shared_ptr<IcmpHandleObject> handle = HandleObject<IcmpHandleObject>(icmpHandle);
    if (handle == nullptr || !handle->ipv6) {
        SetLastError(handle == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only the synchronous form so far: the echo is waited for here.
    if (event != nullptr || apcRoutine != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    if (destinationAddress == nullptr || destinationAddress->sin6_family != wsa::kAfInet6 || replyBuffer == nullptr
        || replySize < sizeof(ICMPV6_ECHO_REPLY) + kErrorAnswerData || (requestData == nullptr && requestSize > 0)
        || (requestOptions != nullptr && requestOptions->Ttl == 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const echo::Socket& socket = handle->socket;
    const int hopLimit = requestOptions != nullptr ? requestOptions->Ttl : kDefaultHopLimit;
    // IPv6 routers never fragment; the host does, down to what it knows of the path,
    // unless told not to. Don't-fragment is the probing mode, as for IPv4: the request
    // leaves at its own size, the host refuses only what its interface cannot send, and a
    // router's "packet too big" comes back as an answer with the link's MTU.
    const bool dontFragment = requestOptions != nullptr && (requestOptions->Flags & IP_FLAG_DF) != 0;
    if (!socket.SetOption(IPPROTO_IPV6, IPV6_UNICAST_HOPS, hopLimit)
        || !socket.SetOption(IPPROTO_IPV6, IPV6_MTU_DISCOVER, dontFragment ? IPV6_PMTUDISC_PROBE : IPV6_PMTUDISC_WANT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    sockaddr_in6 destination{};
    destination.sin6_family = AF_INET6;
    std::memcpy(&destination.sin6_addr, &destinationAddress->sin6_addr, sizeof destination.sin6_addr);
    destination.sin6_scope_id = destinationAddress->sin6_scope_id;
    in6_addr source = IN6ADDR_ANY_INIT;
    bool sourceGiven = false;
    if (sourceAddress != nullptr) {
        std::memcpy(&source, &sourceAddress->sin6_addr, sizeof source);
        sourceGiven = !IsUnspecified(source);
    }
    if (!sourceGiven) {
        source = SourceFor(destination);
    }

    icmp6::EchoKey key;
    key.source = AddressOf(source);
    key.destination = AddressOf(destination.sin6_addr);
    key.sequence = NextSequence();
    key.identifier = handle->identifier;
    key.checkIdentifier = !socket.Datagram();
    key.data = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(requestData), requestSize);
    std::vector<std::uint8_t> request = icmp6::BuildEchoRequest(key.identifier, key.sequence, key.data);

    iovec vector{request.data(), request.size()};
    msghdr message = echo::MessageTo(&destination, sizeof destination, vector);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    if (sourceGiven) {
        SetSource(message, source, control);
    }
    const DWORD ended =
        echo::Exchange(socket, message, timeout, [&](echo::Message& answer, std::uint64_t roundTripUs) {
            const std::optional<Answer> matched =
                answer.FromErrorQueue() ? MatchErrorQueue(answer, key) : MatchMessage(answer, socket, key);
            if (matched) {
                FillReply(*matched, static_cast<DWORD>(roundTripUs / 1000), replyBuffer, replySize);
                echo::RecordLastNextHopMtu(matched->mtu);
            }
            return matched.has_value();
        });
    if (ended != ERROR_SUCCESS) {
        SetLastError(ended);
        return 0;
    }
    return 1;
}

DWORD Icmp6ParseReplies(void* replyBuffer, DWORD replySize) {
    if (replyBuffer == nullptr || replySize < sizeof(ICMPV6_ECHO_REPLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ICMPV6_ECHO_REPLY reply;
    std::memcpy(&reply, replyBuffer, sizeof reply);
    if (reply.Status != IP_SUCCESS) {
        SetLastError(reply.Status);
        return 0;
    }
    return 1;
}

}  // namespace sys::platform
