#include "platform/posix/icmp/echo_socket.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/posix_impl.h"
#include "sys/errors.h"

namespace sys::platform::echo {

namespace {

// The longest single poll; a longer wait polls again for the time that is left.
constexpr long long kLongestPollMs = 60'000;
// How far the kernel's timestamp may lie beyond the monotonic clock's measure before it is
// taken for a step of the real-time clock between the send and the receive.
constexpr std::int64_t kClockStepSlackUs = 1000;

thread_local std::uint64_t t_lastRoundTrip = 0;
thread_local std::uint32_t t_lastNextHopMtu = 0;

std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

DWORD ErrorCode(Step step, int error) {
    if (error == ENOMEM || error == ENOBUFS || (step == Step::Open && (error == EMFILE || error == ENFILE))) {
        return IP_NO_RESOURCES;
    }
    switch (step) {
    case Step::Open:
        switch (error) {
        // EACCES: the datagram socket outside the ping group range; EPERM: the raw socket
        // without CAP_NET_RAW.
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        default: return IP_GENERAL_FAILURE;
        }
    case Step::Option:
        return WSAENOPROTOOPT;
    case Step::Send:
        switch (error) {
        case ENETUNREACH: return WSAENETUNREACH;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        case ENETDOWN: return WSAENETDOWN;
        case EMSGSIZE: return IP_PACKET_TOO_BIG;
        // Netfilter's verdict on our own packet (an output rule that drops or rejects it):
        // the socket was allowed, the packet was not.
        case EPERM: return ERROR_NETWORK_ACCESS_DENIED;
        // A broadcast destination the socket may not send to; a link-local address
        // without its interface, an address of no family the socket has.
        case EACCES:
        case EINVAL:
        case EADDRNOTAVAIL: return IP_BAD_DESTINATION;
        default: return IP_GENERAL_FAILURE;
        }
    case Step::Wait:
        return IP_GENERAL_FAILURE;
    }
    return IP_GENERAL_FAILURE;
}

DWORD SocketErrorCode(int error) {
    switch (error) {
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINTR: return WSAEINTR;
    case EACCES: return WSAEACCES;
    // Netfilter's verdict on our own packet, as for the echo's send.
    case EPERM: return ERROR_NETWORK_ACCESS_DENIED;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case ENOMEM:
    case ENOBUFS: return WSAENOBUFS;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case EMSGSIZE: return WSAEMSGSIZE;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNRESET: return WSAECONNRESET;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN:
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return IP_GENERAL_FAILURE;
    }
}

Socket::~Socket() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

Socket::Socket(Socket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_datagram(other.m_datagram)
    , m_errorQueue(other.m_errorQueue) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_datagram = other.m_datagram;
        m_errorQueue = other.m_errorQueue;
    }
    return *this;
}

bool Socket::SetOption(int level, int name, int value) const {
    return ::setsockopt(m_fd, level, name, &value, sizeof value) == 0;
}

bool Socket::ReceiveErrors(int level, int name) {
    m_errorQueue = SetOption(level, name, 1);
    return m_errorQueue;
}

DWORD Socket::Open(int domain, int type, int protocol, Socket& opened) {
    Socket socket;
    socket.m_fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (socket.m_fd < 0) {
        return ErrorCode(Step::Open, errno);
    }
    socket.m_datagram = type == SOCK_DGRAM;
    // The kernel's receive time of every message, error-queue entries included; without
    // it (an old kernel) the round trip is measured in user space.
    if (!socket.SetOption(SOL_SOCKET, SO_TIMESTAMPNS, 1)) {
        socket.SetOption(SOL_SOCKET, SO_TIMESTAMP, 1);
    }
    opened = std::move(socket);
    return ERROR_SUCCESS;
}

DWORD Socket::OpenEcho(int domain, int protocol, Socket& opened) {
    const DWORD datagram = Open(domain, SOCK_DGRAM, protocol, opened);
    if (datagram == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    const int error = errno;
    if (error != EACCES && error != EAFNOSUPPORT && error != EPROTONOSUPPORT) {
        return datagram;
    }
    return Open(domain, SOCK_RAW, protocol, opened);
}

DWORD Send(const Socket& socket, const msghdr& message, SendTime& sent) {
    sent.steady = std::chrono::steady_clock::now();
    clock_gettime(CLOCK_REALTIME, &sent.wall);
    if (sendmsg(socket.Fd(), &message, 0) < 0) {
        return ErrorCode(Step::Send, errno);
    }
    return ERROR_SUCCESS;
}

msghdr MessageTo(const void* address, socklen_t length, iovec& vector) {
    msghdr message{};
    message.msg_name = const_cast<void*>(address);
    message.msg_namelen = length;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    return message;
}

Message::Message()
    : m_storage(kBufferSize) {}

bool Message::Receive(int fd, bool errorQueue) {
    m_vector = iovec{m_storage.data(), m_storage.size()};
    m_header = msghdr{};
    m_peer = sockaddr_storage{};
    m_header.msg_name = &m_peer;
    m_header.msg_namelen = sizeof m_peer;
    m_header.msg_iov = &m_vector;
    m_header.msg_iovlen = 1;
    m_header.msg_control = m_control;
    m_header.msg_controllen = sizeof m_control;
    m_fromErrorQueue = errorQueue;
    const ssize_t received = recvmsg(fd, &m_header, (errorQueue ? MSG_ERRQUEUE : 0) | MSG_DONTWAIT);
    if (received < 0) {
        m_length = 0;
        return false;
    }
    m_length = static_cast<std::size_t>(received);
    return true;
}

const sockaddr* Message::Peer(int family, socklen_t size) const {
    if (m_header.msg_namelen < size || m_peer.ss_family != family) {
        return nullptr;
    }
    return reinterpret_cast<const sockaddr*>(&m_peer);
}

std::optional<int> Message::IntControl(int level, int type) const {
    std::optional<int> value;
    auto* header = const_cast<msghdr*>(&m_header);
    for (cmsghdr* control = CMSG_FIRSTHDR(header); control; control = CMSG_NXTHDR(header, control)) {
        if (control->cmsg_level == level && control->cmsg_type == type && control->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int read = 0;
            std::memcpy(&read, CMSG_DATA(control), sizeof read);
            value = read;
        }
    }
    return value;
}

std::optional<timespec> Message::Timestamp() const {
    auto* header = const_cast<msghdr*>(&m_header);
    for (cmsghdr* control = CMSG_FIRSTHDR(header); control; control = CMSG_NXTHDR(header, control)) {
        if (control->cmsg_level != SOL_SOCKET) {
            continue;
        }
        if (control->cmsg_type == SCM_TIMESTAMPNS && control->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp;
            std::memcpy(&stamp, CMSG_DATA(control), sizeof stamp);
            return stamp;
        }
        if (control->cmsg_type == SCM_TIMESTAMP && control->cmsg_len >= CMSG_LEN(sizeof(timeval))) {
            timeval stamp;
            std::memcpy(&stamp, CMSG_DATA(control), sizeof stamp);
            return timespec{stamp.tv_sec, static_cast<long>(stamp.tv_usec) * 1000};
        }
    }
    return std::nullopt;
}

std::optional<ErrorEntry> Message::Error() const {
    auto* header = const_cast<msghdr*>(&m_header);
    for (cmsghdr* control = CMSG_FIRSTHDR(header); control; control = CMSG_NXTHDR(header, control)) {
        const bool ipv4 = control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_RECVERR;
        const bool ipv6 = control->cmsg_level == IPPROTO_IPV6 && control->cmsg_type == IPV6_RECVERR;
        if ((!ipv4 && !ipv6) || control->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) {
            continue;
        }
        sock_extended_err raw;
        std::memcpy(&raw, CMSG_DATA(control), sizeof raw);
        ErrorEntry entry;
        entry.level = control->cmsg_level;
        entry.error = raw.ee_errno;
        entry.origin = raw.ee_origin;
        entry.type = raw.ee_type;
        entry.code = raw.ee_code;
        entry.info = raw.ee_info;
        entry.data = raw.ee_data;
        // The offender follows the record (SO_EE_OFFENDER) in what is left of the message.
        const std::size_t room = control->cmsg_len - CMSG_LEN(sizeof raw);
        entry.offenderLength = static_cast<socklen_t>(std::min(room, sizeof entry.offender));
        std::memcpy(&entry.offender, CMSG_DATA(control) + sizeof raw, entry.offenderLength);
        if (entry.offenderLength < sizeof(sa_family_t)) {
            entry.offender.ss_family = AF_UNSPEC;
        }
        return entry;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> Message::TakeStorage() {
    std::vector<std::uint8_t> taken = std::move(m_storage);
    m_storage.assign(kBufferSize, 0);
    taken.resize(m_length);
    m_length = 0;
    return taken;
}

DWORD Await(const Socket& socket, std::chrono::steady_clock::time_point deadline,
            const std::function<bool(Message&)>& take) {
    const int cancelFd = ThreadCancelDescriptor();
    Message message;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return IP_REQ_TIMED_OUT;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd fds[2] = {{socket.Fd(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
        const int ready = poll(fds, cancelFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, kLongestPollMs)));
        if (ready < 0 && errno != EINTR) {
            return ErrorCode(Step::Wait, errno);
        }
        if (cancelFd >= 0 && (fds[1].revents & POLLIN)) {
            return ERROR_CANCELLED;
        }
        if (ready <= 0) {
            continue;
        }
        bool received = false;
        if (socket.ErrorQueue() && (fds[0].revents & POLLERR)) {
            received = message.Receive(socket.Fd(), true);
        } else if (fds[0].revents & POLLIN) {
            received = message.Receive(socket.Fd(), false);
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return IP_GENERAL_FAILURE;
        }
        if (received && take(message)) {
            return ERROR_SUCCESS;
        }
    }
}

std::uint64_t RoundTripMicroseconds(const SendTime& sent, const Message& received) {
    const auto elapsed = std::chrono::steady_clock::now() - sent.steady;
    const std::int64_t steadyUs = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    if (const std::optional<timespec> stamp = received.Timestamp()) {
        const std::int64_t kernelUs = (Nanoseconds(*stamp) - Nanoseconds(sent.wall)) / 1000;
        // The real-time clock may have been stepped meanwhile; the monotonic clock's figure,
        // which includes the wake-up and the read, is the bound the kernel's figure keeps to.
        if (kernelUs >= 0 && kernelUs <= steadyUs + kClockStepSlackUs) {
            return static_cast<std::uint64_t>(kernelUs);
        }
    }
    return static_cast<std::uint64_t>(std::max<std::int64_t>(steadyUs, 0));
}

DWORD Exchange(const Socket& socket, const msghdr& request, DWORD timeoutMs,
               const std::function<bool(Message& message, std::uint64_t roundTripUs)>& take) {
    ResetLastRoundTrip();
    SendTime sent;
    if (const DWORD error = Send(socket, request, sent); error != ERROR_SUCCESS) {
        if (error == IP_PACKET_TOO_BIG) {
            RecordLastNextHopMtu(RefusedSendMtu(socket, request));
        }
        return error;
    }
    std::uint64_t answered = 0;
    const DWORD waited =
        Await(socket, sent.steady + std::chrono::milliseconds(timeoutMs), [&](Message& message) {
            const std::uint64_t roundTrip = RoundTripMicroseconds(sent, message);
            if (!take(message, roundTrip)) {
                return false;
            }
            answered = roundTrip;
            return true;
        });
    if (waited == ERROR_SUCCESS) {
        RecordLastRoundTrip(answered);
    }
    return waited;
}

void ResetLastRoundTrip() {
    t_lastRoundTrip = 0;
    t_lastNextHopMtu = 0;
}

void RecordLastRoundTrip(std::uint64_t microseconds) {
    t_lastRoundTrip = microseconds;
}

std::uint64_t LastRoundTrip() {
    return t_lastRoundTrip;
}

void RecordLastNextHopMtu(std::uint32_t mtu) {
    t_lastNextHopMtu = mtu;
}

std::uint32_t LastNextHopMtu() {
    return t_lastNextHopMtu;
}

std::uint32_t RefusedSendMtu(const Socket& socket, const msghdr& request) {
    // The kernel queues the refusal (SO_EE_ORIGIN_LOCAL, EMSGSIZE, the interface's MTU in
    // ee_info) only on a socket that asks for its errors. One that does not (a raw socket,
    // whose router answers come as packets) asks for the moment of one more send of the
    // same request, which the host refuses in the same way before anything leaves, and
    // then no longer, which empties its queue again. (The route's MTU is no stand-in: the
    // kernel lowers it to what routers have said, while the refusal is the interface's.)
    const auto* destination = static_cast<const sockaddr*>(request.msg_name);
    const bool ipv6 = destination != nullptr && destination->sa_family == AF_INET6;
    const int level = ipv6 ? IPPROTO_IPV6 : IPPROTO_IP;
    const int name = ipv6 ? IPV6_RECVERR : IP_RECVERR;
    const bool borrowed = !socket.ErrorQueue();
    if (borrowed && (!socket.SetOption(level, name, 1) || sendmsg(socket.Fd(), &request, 0) >= 0 || errno != EMSGSIZE)) {
        socket.SetOption(level, name, 0);
        return 0;
    }
    std::uint32_t mtu = 0;
    Message message;
    // Taken off the queue here, so the next wait does not meet it.
    if (message.Receive(socket.Fd(), true)) {
        const std::optional<ErrorEntry> entry = message.Error();
        if (entry && entry->origin == SO_EE_ORIGIN_LOCAL && entry->error == EMSGSIZE) {
            mtu = entry->info;
        }
    }
    if (borrowed) {
        socket.SetOption(level, name, 0);
    }
    return mtu;
}

}  // namespace sys::platform::echo
