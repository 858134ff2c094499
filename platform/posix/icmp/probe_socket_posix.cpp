// The Windows Sockets calls of the TCP and UDP probes on Linux, on the echo-socket layer
// (echo_socket.h): its open, its errno mapping and its error-queue reading. A socket is a
// handle of the handle table, so a closed or foreign SOCKET is refused (WSAENOTSOCK) and
// never reaches a descriptor that another part of the program has opened since.
//
// The Windows options keep their Windows meaning with the Linux facility behind them:
//   - TCP_FAIL_CONNECT_ON_ICMP_ERROR is IP_RECVERR (IPV6_RECVERR) on the TCP socket. Linux
//     ends a connect in SYN_SENT on an ICMP error anyway; with the option, from 5.8 on, it
//     also queues the error with its sender for an unprivileged user. On an older kernel
//     the option is missing (WSAENOPROTOOPT), as it is on a Windows before 10 2004.
//   - TCP_ICMP_ERROR_INFO reads the error queue's last ICMP entry into ICMP_ERROR_INFO.
//   - IP_RECVERR on a UDP socket hands each ICMP error to WSARecvMsg as control data.
// WSAPoll also wakes on the calling thread's cancel event (WSAEINTR), so Stop acts at once.

#include <time.h>  // before linux/errqueue.h, which needs struct timespec
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/posix/handles_posix.h"
#include "platform/posix/icmp/echo_socket.h"
#include "platform/posix/posix_impl.h"
#include "sys/errors.h"

namespace sys::platform {

namespace {

// The first kernel that queues ICMP errors of a connecting TCP socket for its owner.
constexpr int kTcpErrorQueueMajor = 5;
constexpr int kTcpErrorQueueMinor = 8;

class SocketObject : public KernelObject {
public:
    echo::Socket socket;
    int family = AF_INET;
    int type = SOCK_STREAM;
    bool failConnectOnIcmpError = false;
};

std::shared_ptr<SocketObject> Find(SOCKET s) {
    return HandleObject<SocketObject>(reinterpret_cast<HANDLE>(s));
}

int Fail(DWORD code) {
    SetLastError(code);
    return SOCKET_ERROR;
}

int FailErrno(int error) {
    return Fail(echo::SocketErrorCode(error));
}

bool KernelQueuesTcpErrors() {
    static const bool queues = [] {
        utsname name{};
        int major = 0;
        int minor = 0;
        if (uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2) {
            return false;
        }
        return major > kTcpErrorQueueMajor || (major == kTcpErrorQueueMajor && minor >= kTcpErrorQueueMinor);
    }();
    return queues;
}

// The native address of a program's socket address; 0 when it is of no family we have.
socklen_t ToNative(const SOCKADDR* address, int length, sockaddr_storage& native) {
    native = sockaddr_storage{};
    if (address == nullptr) {
        return 0;
    }
    if (address->sa_family == wsa::kAfInet && length >= static_cast<int>(sizeof(SOCKADDR_IN))) {
        const auto* in = reinterpret_cast<const SOCKADDR_IN*>(address);
        auto* out = reinterpret_cast<sockaddr_in*>(&native);
        out->sin_family = AF_INET;
        out->sin_port = in->sin_port;
        std::memcpy(&out->sin_addr, &in->sin_addr, 4);
        return sizeof(sockaddr_in);
    }
    if (address->sa_family == wsa::kAfInet6 && length >= static_cast<int>(sizeof(SOCKADDR_IN6))) {
        const auto* in = reinterpret_cast<const SOCKADDR_IN6*>(address);
        auto* out = reinterpret_cast<sockaddr_in6*>(&native);
        out->sin6_family = AF_INET6;
        out->sin6_port = in->sin6_port;
        out->sin6_flowinfo = in->sin6_flowinfo;
        std::memcpy(&out->sin6_addr, &in->sin6_addr, 16);
        out->sin6_scope_id = in->sin6_scope_id;
        return sizeof(sockaddr_in6);
    }
    return 0;
}

// The program's form of a native address into `out` (room for `room` bytes); the bytes
// written, 0 when it does not fit or is of another family.
int FromNative(const sockaddr_storage& native, void* out, int room) {
    if (native.ss_family == AF_INET && room >= static_cast<int>(sizeof(SOCKADDR_IN))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&native);
        SOCKADDR_IN address{};
        address.sin_family = static_cast<WORD>(wsa::kAfInet);
        address.sin_port = in->sin_port;
        std::memcpy(&address.sin_addr, &in->sin_addr, 4);
        std::memcpy(out, &address, sizeof address);
        return sizeof address;
    }
    if (native.ss_family == AF_INET6 && room >= static_cast<int>(sizeof(SOCKADDR_IN6))) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(&native);
        SOCKADDR_IN6 address{};
        address.sin6_family = static_cast<WORD>(wsa::kAfInet6);
        address.sin6_port = in->sin6_port;
        address.sin6_flowinfo = in->sin6_flowinfo;
        std::memcpy(&address.sin6_addr, &in->sin6_addr, 16);
        address.sin6_scope_id = in->sin6_scope_id;
        std::memcpy(out, &address, sizeof address);
        return sizeof address;
    }
    return 0;
}

// An ICMP or ICMPv6 entry of the error queue as ICMP_ERROR_INFO; nothing for a local one.
std::optional<ICMP_ERROR_INFO> IcmpInfo(const echo::ErrorEntry& entry) {
    ICMP_ERROR_INFO info{};
    if (entry.origin == SO_EE_ORIGIN_ICMP) {
        info.protocol = wsa::kIpprotoIcmp;
    } else if (entry.origin == SO_EE_ORIGIN_ICMP6) {
        info.protocol = wsa::kIpprotoIcmpv6;
    } else {
        return std::nullopt;
    }
    info.type = entry.type;
    info.code = entry.code;
    FromNative(entry.offender, &info.srcaddress, sizeof info.srcaddress);
    return info;
}

int IntValue(const char* value, int length, int& out) {
    if (value == nullptr || length < static_cast<int>(sizeof(DWORD))) {
        return Fail(WSAEFAULT);
    }
    DWORD read = 0;
    std::memcpy(&read, value, sizeof read);
    out = static_cast<int>(read);
    return 0;
}

int SetNative(const SocketObject& object, int level, int name, int value) {
    return object.socket.SetOption(level, name, value) ? 0 : FailErrno(errno);
}

int ReceiveErrors(SocketObject& object, int family) {
    if (object.family != family) {
        return Fail(WSAEINVAL);
    }
    const bool on = family == AF_INET ? object.socket.ReceiveErrors(IPPROTO_IP, IP_RECVERR)
                                      : object.socket.ReceiveErrors(IPPROTO_IPV6, IPV6_RECVERR);
    return on ? 0 : FailErrno(errno);
}

}  // namespace

SOCKET socket(int af, int type, int protocol) {
    const int family = af == wsa::kAfInet ? AF_INET : af == wsa::kAfInet6 ? AF_INET6 : -1;
    if (family < 0) {
        SetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    int nativeType = -1;
    int nativeProtocol = -1;
    if (type == wsa::kSockStream && (protocol == 0 || protocol == wsa::kIpprotoTcp)) {
        nativeType = SOCK_STREAM;
        nativeProtocol = IPPROTO_TCP;
    } else if (type == wsa::kSockDgram && (protocol == 0 || protocol == wsa::kIpprotoUdp)) {
        nativeType = SOCK_DGRAM;
        nativeProtocol = IPPROTO_UDP;
    } else {
        SetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    auto object = std::make_shared<SocketObject>();
    if (echo::Socket::Open(family, nativeType, nativeProtocol, object->socket) != ERROR_SUCCESS) {
        SetLastError(echo::SocketErrorCode(errno));
        return INVALID_SOCKET;
    }
    object->family = family;
    object->type = nativeType;
    return reinterpret_cast<SOCKET>(OpenHandle(std::move(object)));
}

int closesocket(SOCKET s) {
    if (!Find(s) || !RemoveHandle(reinterpret_cast<HANDLE>(s))) {
        return Fail(WSAENOTSOCK);
    }
    return 0;
}

int connect(SOCKET s, const SOCKADDR* name, int nameLength) {
    const auto object = Find(s);
    if (!object) {
        return Fail(WSAENOTSOCK);
    }
    sockaddr_storage native;
    const socklen_t length = ToNative(name, nameLength, native);
    if (length == 0) {
        return Fail(name == nullptr ? WSAEFAULT : WSAEAFNOSUPPORT);
    }
    if (::connect(object->socket.Fd(), reinterpret_cast<const sockaddr*>(&native), length) != 0) {
        // A connect under way on a non-blocking socket, as Windows names it.
        return FailErrno(errno == EINPROGRESS ? EWOULDBLOCK : errno);
    }
    return 0;
}

int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength) {
    const auto object = Find(s);
    if (!object) {
        return Fail(WSAENOTSOCK);
    }
    if (level == wsa::kSolSocket && optionName == wsa::kSoLinger) {
        if (optionValue == nullptr || optionLength < static_cast<int>(sizeof(LINGER))) {
            return Fail(WSAEFAULT);
        }
        LINGER value{};
        std::memcpy(&value, optionValue, sizeof value);
        const linger native{value.l_onoff, value.l_linger};
        if (::setsockopt(object->socket.Fd(), SOL_SOCKET, SO_LINGER, &native, sizeof native) != 0) {
            return FailErrno(errno);
        }
        return 0;
    }
    int value = 0;
    if (IntValue(optionValue, optionLength, value) != 0) {
        return SOCKET_ERROR;
    }
    if (level == wsa::kIpprotoIp && optionName == wsa::kIpTtl && object->family == AF_INET) {
        return SetNative(*object, IPPROTO_IP, IP_TTL, value);
    }
    if (level == wsa::kIpprotoIpv6 && optionName == wsa::kIpv6UnicastHops && object->family == AF_INET6) {
        return SetNative(*object, IPPROTO_IPV6, IPV6_UNICAST_HOPS, value);
    }
    if (level == wsa::kIpprotoIp && optionName == wsa::kIpRecvErr) {
        return value != 0 ? ReceiveErrors(*object, AF_INET) : SetNative(*object, IPPROTO_IP, IP_RECVERR, 0);
    }
    if (level == wsa::kIpprotoIpv6 && optionName == wsa::kIpv6RecvErr) {
        return value != 0 ? ReceiveErrors(*object, AF_INET6) : SetNative(*object, IPPROTO_IPV6, IPV6_RECVERR, 0);
    }
    if (level == wsa::kIpprotoTcp && optionName == wsa::kTcpFailConnectOnIcmpError) {
        if (object->type != SOCK_STREAM || !KernelQueuesTcpErrors()) {
            return Fail(WSAENOPROTOOPT);
        }
        if (value != 0 && ReceiveErrors(*object, object->family) != 0) {
            return SOCKET_ERROR;
        }
        object->failConnectOnIcmpError = value != 0;
        return 0;
    }
    return Fail(WSAENOPROTOOPT);
}

int getsockopt(SOCKET s, int level, int optionName, char* optionValue, int* optionLength) {
    const auto object = Find(s);
    if (!object) {
        return Fail(WSAENOTSOCK);
    }
    if (optionValue == nullptr || optionLength == nullptr) {
        return Fail(WSAEFAULT);
    }
    if (level == wsa::kSolSocket && optionName == wsa::kSoError) {
        if (*optionLength < static_cast<int>(sizeof(DWORD))) {
            return Fail(WSAEFAULT);
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(object->socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return FailErrno(errno);
        }
        const DWORD code = error == 0 ? 0 : echo::SocketErrorCode(error);
        std::memcpy(optionValue, &code, sizeof code);
        *optionLength = sizeof code;
        return 0;
    }
    if (level == wsa::kIpprotoTcp && optionName == wsa::kTcpIcmpErrorInfo) {
        if (object->type != SOCK_STREAM || !KernelQueuesTcpErrors()) {
            return Fail(WSAENOPROTOOPT);
        }
        if (*optionLength < static_cast<int>(sizeof(ICMP_ERROR_INFO))) {
            return Fail(WSAEFAULT);
        }
        // The queue may hold more than one entry (a retransmitted SYN's); the last is the
        // one that ended the connect.
        std::optional<ICMP_ERROR_INFO> last;
        echo::Message message;
        while (message.Receive(object->socket.Fd(), true)) {
            if (const auto entry = message.Error()) {
                if (const auto info = IcmpInfo(*entry)) {
                    last = info;
                }
            }
        }
        if (!last) {
            return Fail(WSANO_DATA);
        }
        std::memcpy(optionValue, &*last, sizeof *last);
        *optionLength = sizeof *last;
        return 0;
    }
    if (level == wsa::kIpprotoTcp && optionName == wsa::kTcpFailConnectOnIcmpError) {
        if (object->type != SOCK_STREAM || !KernelQueuesTcpErrors()) {
            return Fail(WSAENOPROTOOPT);
        }
        if (*optionLength < static_cast<int>(sizeof(DWORD))) {
            return Fail(WSAEFAULT);
        }
        const DWORD on = object->failConnectOnIcmpError ? 1 : 0;
        std::memcpy(optionValue, &on, sizeof on);
        *optionLength = sizeof on;
        return 0;
    }
    return Fail(WSAENOPROTOOPT);
}

int ioctlsocket(SOCKET s, long command, std::uint32_t* argument) {
    const auto object = Find(s);
    if (!object) {
        return Fail(WSAENOTSOCK);
    }
    if (command != wsa::kFionbio || argument == nullptr) {
        return Fail(argument == nullptr ? WSAEFAULT : WSAEINVAL);
    }
    const int fd = object->socket.Fd();
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, *argument != 0 ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
        return FailErrno(errno);
    }
    return 0;
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
    const auto object = Find(s);
    if (!object) {
        return Fail(WSAENOTSOCK);
    }
    if (flags != 0 || length < 0 || (buffer == nullptr && length > 0)) {
        return Fail(WSAEINVAL);
    }
    sockaddr_storage native;
    const socklen_t nativeLength = to != nullptr ? ToNative(to, toLength, native) : 0;
    if (to != nullptr && nativeLength == 0) {
        return Fail(WSAEAFNOSUPPORT);
    }
    const ssize_t sent = ::sendto(object->socket.Fd(), buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                                  to != nullptr ? reinterpret_cast<const sockaddr*>(&native) : nullptr, nativeLength);
    return sent < 0 ? FailErrno(errno) : static_cast<int>(sent);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
    const auto object = Find(s);
    if (!object) {
        return Fail(WSAENOTSOCK);
    }
    if (flags != 0 || length < 0 || (buffer == nullptr && length > 0)) {
        return Fail(WSAEINVAL);
    }
    sockaddr_storage native{};
    socklen_t nativeLength = sizeof native;
    const ssize_t received = ::recvfrom(object->socket.Fd(), buffer, static_cast<std::size_t>(length), 0,
                                        reinterpret_cast<sockaddr*>(&native), &nativeLength);
    if (received < 0) {
        return FailErrno(errno);
    }
    if (from != nullptr && fromLength != nullptr) {
        *fromLength = FromNative(native, from, *fromLength);
    }
    return static_cast<int>(received);
}

int WSAPoll(WSAPOLLFD* fds, DWORD count, int timeout) {
    if (fds == nullptr && count > 0) {
        return Fail(WSAEFAULT);
    }
    std::vector<std::shared_ptr<SocketObject>> objects(count);
    std::vector<pollfd> native(count + 1);
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = Find(fds[i].fd);
        native[i].fd = objects[i] ? objects[i]->socket.Fd() : -1;
        native[i].events = static_cast<short>(((fds[i].events & wsa::kPollRdNorm) ? POLLIN : 0)
                                              | ((fds[i].events & wsa::kPollWrNorm) ? POLLOUT : 0));
    }
    const int cancelFd = ThreadCancelDescriptor();
    native[count] = pollfd{cancelFd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(native.data(), count + 1, timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return FailErrno(errno);
    }
    if (cancelFd >= 0 && (native[count].revents & POLLIN)) {
        return Fail(WSAEINTR);
    }
    int sockets = 0;
    for (DWORD i = 0; i < count; ++i) {
        const short r = native[i].revents;
        short revents = 0;
        if (!objects[i]) {
            revents = wsa::kPollNval;
        } else {
            revents = static_cast<short>(((r & POLLIN) ? wsa::kPollRdNorm : 0) | ((r & POLLOUT) ? wsa::kPollWrNorm : 0)
                                         | ((r & POLLERR) ? wsa::kPollErr : 0) | ((r & POLLHUP) ? wsa::kPollHup : 0)
                                         | ((r & POLLNVAL) ? wsa::kPollNval : 0));
        }
        fds[i].revents = revents;
        sockets += revents != 0 ? 1 : 0;
    }
    return sockets;
}

int WSARecvMsg(SOCKET s, WSAMSG* message, DWORD* bytesReceived) {
    const auto object = Find(s);
    if (!object) {
        return Fail(WSAENOTSOCK);
    }
    if (message == nullptr || (message->dwBufferCount > 0 && message->lpBuffers == nullptr)) {
        return Fail(WSAEFAULT);
    }
    const DWORD controlRoom = message->Control.buf != nullptr ? message->Control.len : 0;
    message->Control.len = 0;
    message->dwFlags = 0;
    if (object->socket.ErrorQueue()) {
        echo::Message entry;
        if (entry.Receive(object->socket.Fd(), true)) {
            const std::optional<echo::ErrorEntry> error = entry.Error();
            const std::optional<ICMP_ERROR_INFO> info = error ? IcmpInfo(*error) : std::nullopt;
            if (!info) {
                // A local error (a send the host itself failed) has no ICMP record.
                return FailErrno(error ? static_cast<int>(error->error) : EIO);
            }
            if (controlRoom < WsaCmsgSpace(sizeof *info)) {
                return Fail(WSAENOBUFS);
            }
            WSACMSGHDR header{};
            header.cmsg_len = WsaCmsgSpace(0) + sizeof *info;
            header.cmsg_level = object->family == AF_INET ? wsa::kIpprotoIp : wsa::kIpprotoIpv6;
            header.cmsg_type = object->family == AF_INET ? wsa::kIpRecvErr : wsa::kIpv6RecvErr;
            std::memset(message->Control.buf, 0, WsaCmsgSpace(sizeof *info));
            std::memcpy(message->Control.buf, &header, sizeof header);
            std::memcpy(message->Control.buf + WsaCmsgSpace(0), &*info, sizeof *info);
            message->Control.len = static_cast<DWORD>(WsaCmsgSpace(sizeof *info));
            if (message->name != nullptr) {
                // Where the failed datagram was sent.
                sockaddr_storage target{};
                if (const sockaddr* peer = entry.Peer(object->family, object->family == AF_INET
                                                                          ? sizeof(sockaddr_in)
                                                                          : sizeof(sockaddr_in6))) {
                    std::memcpy(&target, peer, object->family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
                }
                message->namelen = FromNative(target, message->name, message->namelen);
            }
            if (bytesReceived != nullptr) {
                *bytesReceived = 0;
            }
            return 0;
        }
    }
    std::vector<iovec> vectors(message->dwBufferCount);
    for (DWORD i = 0; i < message->dwBufferCount; ++i) {
        vectors[i] = iovec{message->lpBuffers[i].buf, message->lpBuffers[i].len};
    }
    sockaddr_storage peer{};
    msghdr native{};
    native.msg_name = &peer;
    native.msg_namelen = sizeof peer;
    native.msg_iov = vectors.data();
    native.msg_iovlen = vectors.size();
    const ssize_t received = recvmsg(object->socket.Fd(), &native, 0);
    if (received < 0) {
        return FailErrno(errno);
    }
    if (message->name != nullptr) {
        message->namelen = FromNative(peer, message->name, message->namelen);
    }
    if (bytesReceived != nullptr) {
        *bytesReceived = static_cast<DWORD>(received);
    }
    return 0;
}

}  // namespace sys::platform
