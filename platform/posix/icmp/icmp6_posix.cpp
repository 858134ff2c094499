// The IPv6 echo functions of the ICMP library on Linux. An ICMPv6 datagram socket where the
// ping group range lets the user have one (the same net.ipv4.ping_group_range as for IPv4),
// a raw ICMPv6 socket otherwise, as iputils' ping does it. Checksums are the kernel's on both.
// A router's answer (hop limit exceeded, unreachable, packet too big, parameter problem)
// counts as an answer: on a datagram socket it arrives on the error queue (IPV6_RECVERR),
// on a raw socket as an ordinary message that quotes our request. Whatever else arrives is
// passed over and the wait goes on for the time that is left; it also ends when the calling
// thread's cancel event is set.

#include <time.h>  // before linux/errqueue.h, which needs struct timespec
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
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
#include "platform/posix/icmp/icmp6_packet.h"
#include "platform/posix/icmp/icmp_handle.h"
#include "platform/posix/posix_impl.h"

namespace sys::platform {

namespace {

constexpr int kDefaultHopLimit = 128;
constexpr std::size_t kReceiveBufferSize = 65536;
constexpr std::size_t kErrorAnswerData = 8;  // room a caller's reply buffer keeps beyond the record

static_assert(sizeof(SOCKADDR_IN6) == sizeof(sockaddr_in6));
static_assert(offsetof(SOCKADDR_IN6, sin6_addr) == offsetof(sockaddr_in6, sin6_addr));
static_assert(offsetof(SOCKADDR_IN6, sin6_scope_id) == offsetof(sockaddr_in6, sin6_scope_id));

DWORD FromSocketError(int error) {
    switch (error) {
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return IP_NO_RESOURCES;
    default: return IP_GENERAL_FAILURE;
    }
}

DWORD FromSendError(int error) {
    switch (error) {
    case ENETUNREACH: return WSAENETUNREACH;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENETDOWN: return WSAENETDOWN;
    case EMSGSIZE: return IP_PACKET_TOO_BIG;
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case EINVAL:
    case EADDRNOTAVAIL: return IP_BAD_DESTINATION;  // e.g. a link-local address without its interface
    case ENOBUFS:
    case ENOMEM: return IP_NO_RESOURCES;
    default: return IP_GENERAL_FAILURE;
    }
}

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
    return setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0;
}

// A datagram socket hands over a router's answer only on its error queue.
bool ReceiveErrorAnswers(int fd) {
    const int on = 1;
    return setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0;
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
    const int probe = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (probe < 0) {
        return source;
    }
    sockaddr_in6 target = destination;
    target.sin6_port = 0x0909;  // any port (the same in either byte order): a UDP connect sends nothing
    sockaddr_in6 local{};
    socklen_t length = sizeof local;
    if (connect(probe, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0
        && getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin6_family == AF_INET6) {
        source = local.sin6_addr;
    }
    close(probe);
    return source;
}

// The send, with the caller's source address (IPV6_PKTINFO) when it named one.
ssize_t SendRequest(int fd, const std::vector<std::uint8_t>& request, sockaddr_in6 destination,
                    const in6_addr* source) {
    iovec vector{const_cast<std::uint8_t*>(request.data()), request.size()};
    msghdr header{};
    header.msg_name = &destination;
    header.msg_namelen = sizeof destination;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    if (source != nullptr) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* info = CMSG_FIRSTHDR(&header);
        info->cmsg_level = IPPROTO_IPV6;
        info->cmsg_type = IPV6_PKTINFO;
        info->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo packetInfo{};
        packetInfo.ipi6_addr = *source;
        std::memcpy(CMSG_DATA(info), &packetInfo, sizeof packetInfo);
    }
    return sendmsg(fd, &header, 0);
}

struct Answer {
    icmp6::MatchedAnswer match;
    std::uint32_t scopeId = 0;
    std::vector<std::uint8_t> data;  // echoed data (echo replies only)
};

// One recvmsg into storage of its own, with the sender and room for ancillary data.
struct Message {
    std::vector<std::uint8_t> storage = std::vector<std::uint8_t>(kReceiveBufferSize);
    sockaddr_in6 peer{};
    alignas(cmsghdr) char control[512];
    iovec vector{};
    msghdr header{};
    std::size_t length = 0;

    bool Receive(int fd, int flags) {
        vector = iovec{storage.data(), storage.size()};
        header = msghdr{};
        header.msg_name = &peer;
        header.msg_namelen = sizeof peer;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t received = recvmsg(fd, &header, flags | MSG_DONTWAIT);
        if (received < 0) {
            return false;
        }
        length = static_cast<std::size_t>(received);
        return true;
    }

    std::span<const std::uint8_t> Bytes() const { return {storage.data(), length}; }
    bool PeerIsIpv6() const { return header.msg_namelen >= sizeof peer && peer.sin6_family == AF_INET6; }
};

// One entry of a datagram socket's error queue, when it is an ICMPv6 answer to our request.
std::optional<Answer> ReadErrorQueue(int fd, const icmp6::EchoKey& key) {
    Message message;
    if (!message.Receive(fd, MSG_ERRQUEUE) || !message.PeerIsIpv6()) {
        return std::nullopt;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message.header); header; header = CMSG_NXTHDR(&message.header, header)) {
        if (header->cmsg_level != IPPROTO_IPV6 || header->cmsg_type != IPV6_RECVERR
            || header->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in6))) {
            continue;
        }
        sock_extended_err error;
        std::memcpy(&error, CMSG_DATA(header), sizeof error);
        sockaddr_in6 offender;
        std::memcpy(&offender, CMSG_DATA(header) + sizeof error, sizeof offender);
        if (error.ee_origin != SO_EE_ORIGIN_ICMP6 || offender.sin6_family != AF_INET6) {
            continue;
        }
        const auto match = icmp6::MatchErrorQueueEntry(error.ee_type, error.ee_code, AddressOf(offender.sin6_addr),
                                                       AddressOf(message.peer.sin6_addr), message.Bytes(), key);
        if (match) {
            return Answer{*match, offender.sin6_scope_id, {}};
        }
    }
    return std::nullopt;
}

std::optional<Answer> ReadMessage(const IcmpHandleObject& handle, const icmp6::EchoKey& key) {
    Message message;
    if (!message.Receive(handle.fd, 0) || (message.header.msg_flags & MSG_TRUNC) != 0 || !message.PeerIsIpv6()) {
        return std::nullopt;
    }
    const auto match = icmp6::MatchMessage(message.Bytes(), AddressOf(message.peer.sin6_addr), key, !handle.datagram);
    if (!match) {
        return std::nullopt;
    }
    Answer answer{*match, message.peer.sin6_scope_id, {}};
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

// Waits for the answer to `key`'s request until the deadline or the thread's cancel.
DWORD AwaitAnswer(const IcmpHandleObject& handle, const icmp6::EchoKey& key,
                  std::chrono::steady_clock::time_point start, DWORD timeout, void* replyBuffer, DWORD replySize) {
    const int cancelFd = ThreadCancelDescriptor();
    const auto deadline = start + std::chrono::milliseconds(timeout);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            SetLastError(IP_REQ_TIMED_OUT);
            return 0;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd fds[2] = {{handle.fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const int ready = poll(fds, cancelFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno != EINTR) {
            SetLastError(IP_GENERAL_FAILURE);
            return 0;
        }
        if (cancelFd >= 0 && (fds[1].revents & POLLIN)) {
            SetLastError(ERROR_CANCELLED);
            return 0;
        }
        if (ready <= 0) {
            continue;
        }
        std::optional<Answer> answer;
        if (handle.datagram && (fds[0].revents & POLLERR)) {
            answer = ReadErrorQueue(handle.fd, key);
        } else if (fds[0].revents & POLLIN) {
            answer = ReadMessage(handle, key);
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            SetLastError(IP_GENERAL_FAILURE);
            return 0;
        }
        if (answer) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            const auto roundTrip = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
            FillReply(*answer, static_cast<DWORD>(roundTrip), replyBuffer, replySize);
            return 1;
        }
    }
}

}  // namespace

HANDLE Icmp6CreateFile() {
    auto handle = std::make_shared<IcmpHandleObject>();
    handle->ipv6 = true;
    handle->datagram = true;
    handle->fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    // As iputils: the raw socket only where the datagram socket is not allowed or not there.
    if (handle->fd < 0 && (errno == EACCES || errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        handle->fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        handle->datagram = false;
    }
    if (handle->fd < 0) {
        SetLastError(FromSocketError(errno));
        return INVALID_HANDLE_VALUE;
    }
    // Without the error queue every router's answer would be lost, and without the filter
    // every ICMPv6 message of the machine would wake the wait: refused here, with the reason.
    const bool prepared = handle->datagram ? ReceiveErrorAnswers(handle->fd) : FilterRawSocket(handle->fd);
    if (!prepared) {
        const int error = errno;
        handle.reset();  // closes the socket
        SetLastError(error == ENOMEM || error == ENOBUFS ? IP_NO_RESOURCES : WSAENOPROTOOPT);
        return INVALID_HANDLE_VALUE;
    }
    if (!handle->datagram) {
        handle->identifier = RandomSixteenBits();
    }
    return OpenHandle(std::move(handle));
}

DWORD Icmp6SendEcho2(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE* apcRoutine, void* /*apcContext*/,
                     SOCKADDR_IN6* sourceAddress, SOCKADDR_IN6* destinationAddress, void* requestData,
                     WORD requestSize, IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize,
                     DWORD timeout) {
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
    const int hopLimit = requestOptions != nullptr ? requestOptions->Ttl : kDefaultHopLimit;
    if (setsockopt(handle->fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hopLimit, sizeof hopLimit) != 0) {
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
    key.checkIdentifier = !handle->datagram;
    key.data = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(requestData), requestSize);
    const std::vector<std::uint8_t> request = icmp6::BuildEchoRequest(key.identifier, key.sequence, key.data);

    const auto start = std::chrono::steady_clock::now();
    if (SendRequest(handle->fd, request, destination, sourceGiven ? &source : nullptr) < 0) {
        SetLastError(FromSendError(errno));
        return 0;
    }
    return AwaitAnswer(*handle, key, start, timeout, replyBuffer, replySize);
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
