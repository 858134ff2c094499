// The ICMP echo library on Linux. An ICMP datagram socket where the ping group range lets
// the user have one, a raw ICMP socket otherwise. Time-exceeded and unreachable answers
// count as replies: on a datagram socket they arrive on the error queue (IP_RECVERR), on
// a raw socket as ordinary packets that quote our request. Whatever else arrives (other
// programs' pings, our own request seen on loopback, damaged packets) is passed over and
// the wait goes on for the time that is left. The wait also ends when the calling thread's
// cancel event is set.

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "platform/posix/handles_posix.h"
#include "platform/posix/icmp/icmp_handle.h"
#include "platform/posix/icmp/icmp_packet.h"
#include "platform/posix/posix_impl.h"

namespace sys::platform {

namespace {

constexpr int kDefaultTtl = 128;
constexpr std::size_t kReceiveBufferSize = 65536;

DWORD FromSendError(int error) {
    switch (error) {
    case ENETUNREACH:
        return WSAENETUNREACH;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case ENETDOWN:
        return WSAENETDOWN;
    case EMSGSIZE:
        return IP_PACKET_TOO_BIG;
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOBUFS:
    case ENOMEM:
        return IP_NO_RESOURCES;
    default:
        return IP_GENERAL_FAILURE;
    }
}

// Raw sockets see every ICMP packet of the machine; the kernel filter keeps out the types
// that can never be an answer to an echo request.
bool FilterRawSocket(int fd) {
    icmp_filter filter{};
    filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH)
                    | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
    return setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
}

// A datagram socket hands over a router's time-exceeded or unreachable answer only on its
// error queue (IP_RECVERR), and the reply's TTL only with IP_RECVTTL.
bool ReceiveAnswersAndTtl(int fd) {
    const int on = 1;
    return setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0
           && setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) == 0;
}

// A socket option the handle's answers depend on could not be set.
DWORD FromOptionError(int error) {
    return error == ENOMEM || error == ENOBUFS ? IP_NO_RESOURCES : WSAENOPROTOOPT;
}

bool ApplyOptions(int fd, const IP_OPTION_INFORMATION* options) {
    const int ttl = options ? options->Ttl : kDefaultTtl;
    const int tos = options ? options->Tos : 0;
    const int pmtu = options && (options->Flags & IP_FLAG_DF) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    return setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0
           && setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0
           && setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) == 0;
}

struct Received {
    icmp::MatchedReply reply;
    std::vector<std::uint8_t> storage;  // what reply.data points into
};

// One recvmsg into storage of its own, with the sender and room for ancillary data.
struct Message {
    std::vector<std::uint8_t> storage = std::vector<std::uint8_t>(kReceiveBufferSize);
    sockaddr_in peer{};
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

    // The storage moves with the match, so the match's data view stays valid.
    Received Take(const icmp::MatchedReply& match) { return Received{match, std::move(storage)}; }
};

// One entry of a datagram socket's error queue, when it is an ICMP answer to our request.
std::optional<Received> ReadErrorQueue(int fd, const icmp::EchoKey& key) {
    Message message;
    if (!message.Receive(fd, MSG_ERRQUEUE)) {
        return std::nullopt;
    }
    // The address the failed request was sent to; an entry without one is nobody's answer.
    const std::uint32_t originalDestination =
        message.header.msg_namelen >= sizeof(sockaddr_in) && message.peer.sin_family == AF_INET
            ? message.peer.sin_addr.s_addr
            : 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message.header); header;
         header = CMSG_NXTHDR(&message.header, header)) {
        if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_RECVERR
            || header->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) {
            continue;
        }
        sock_extended_err error;
        std::memcpy(&error, CMSG_DATA(header), sizeof error);
        if (error.ee_origin != SO_EE_ORIGIN_ICMP) {
            continue;
        }
        std::uint32_t offender = 0;
        if (header->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
            sockaddr_in offenderAddress;
            std::memcpy(&offenderAddress, CMSG_DATA(header) + sizeof(sock_extended_err), sizeof offenderAddress);
            if (offenderAddress.sin_family == AF_INET) {
                offender = offenderAddress.sin_addr.s_addr;
            }
        }
        if (auto match = icmp::MatchErrorQueueEntry(error.ee_type, error.ee_code, offender, originalDestination,
                                                     message.Bytes(), key)) {
            return message.Take(*match);
        }
    }
    return std::nullopt;
}

std::optional<Received> ReadPacket(const IcmpHandleObject& handle, const icmp::EchoKey& key) {
    Message message;
    if (!message.Receive(handle.fd, 0) || message.length == 0 || (message.header.msg_flags & MSG_TRUNC) != 0) {
        return std::nullopt;
    }
    if (!handle.datagram) {
        auto match = icmp::MatchRawPacket(message.Bytes(), key);
        return match ? std::optional<Received>(message.Take(*match)) : std::nullopt;
    }
    auto match = icmp::MatchDatagramPacket(message.Bytes(), message.peer.sin_addr.s_addr, key);
    if (!match) {
        return std::nullopt;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message.header); header;
         header = CMSG_NXTHDR(&message.header, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TTL
            && header->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int ttl = 0;
            std::memcpy(&ttl, CMSG_DATA(header), sizeof ttl);
            match->ttl = static_cast<std::uint8_t>(ttl);
        }
    }
    return message.Take(*match);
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

HANDLE IcmpCreateFile() {
    auto handle = std::make_shared<IcmpHandleObject>();
    handle->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    handle->datagram = true;
    if (handle->fd < 0 && (errno == EACCES || errno == EPERM || errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
        handle->fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        handle->datagram = false;
    }
    if (handle->fd < 0) {
        const int error = errno;
        SetLastError(error == EPERM || error == EACCES ? ERROR_ACCESS_DENIED
                     : error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM
                         ? IP_NO_RESOURCES
                         : IP_GENERAL_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    // A socket without its options would not fail here but later and obscurely: without
    // the error queue every router's answer is lost and a trace waits out the time-out of
    // each probe; without the filter every ICMP packet of the machine wakes the wait. The
    // handle is refused instead, with the reason.
    const bool prepared = handle->datagram ? ReceiveAnswersAndTtl(handle->fd) : FilterRawSocket(handle->fd);
    if (!prepared) {
        const int error = errno;
        handle.reset();  // closes the socket
        SetLastError(FromOptionError(error));
        return INVALID_HANDLE_VALUE;
    }
    if (!handle->datagram) {
        handle->identifier = RandomSixteenBits();
    }
    return OpenHandle(std::move(handle));
}

BOOL IcmpCloseHandle(HANDLE icmpHandle) {
    // Only a handle of this library: an event or a started program is not closed here.
    if (HandleObject<IcmpHandleObject>(icmpHandle) == nullptr || !RemoveHandle(icmpHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, void* requestData, WORD requestSize,
                   IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize, DWORD timeout) {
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
    if ((requestOptions && requestOptions->Ttl == 0) || !ApplyOptions(handle->fd, requestOptions)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }

    icmp::EchoKey key;
    key.destination = destination;
    key.sequence = NextSequence();
    key.identifier = handle->identifier;
    key.checkIdentifier = !handle->datagram;
    const auto payload = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(requestData), requestSize);
    const std::vector<std::uint8_t> request = icmp::BuildEchoRequest(key.identifier, key.sequence, payload);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = destination;
    const auto start = std::chrono::steady_clock::now();
    if (sendto(handle->fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target)
        < 0) {
        SetLastError(FromSendError(errno));
        return 0;
    }

    const int cancelFd = ThreadCancelDescriptor();
    const auto deadline = start + std::chrono::milliseconds(timeout);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            SetLastError(IP_REQ_TIMED_OUT);
            return 0;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd fds[2] = {{handle->fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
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
        std::optional<Received> received;
        if (handle->datagram && (fds[0].revents & POLLERR)) {
            received = ReadErrorQueue(handle->fd, key);
        } else if (fds[0].revents & POLLIN) {
            received = ReadPacket(*handle, key);
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            SetLastError(IP_GENERAL_FAILURE);
            return 0;
        }
        if (!received) {
            continue;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const auto roundTrip = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        FillReply(*received, static_cast<DWORD>(roundTrip), replyBuffer, replySize);
        return 1;
    }
}

}  // namespace sys::platform
