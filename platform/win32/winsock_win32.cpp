// The Windows Sockets name functions, each on the real one. The program's records have
// the layout of Windows' own (checked below), so lists and host entries pass through as
// they are; only WSADATA is smaller than the real one and is copied field by field.
// Winsock keeps its last error apart from the thread's: a failure copies it into the
// program's last error, where the callers read it.

#include "platform/win32/windows_headers.h"

#include <algorithm>
#include <cstddef>

#include "platform/win32/win32_impl.h"

namespace sys::platform {

namespace {

static_assert(sizeof(ADDRINFOA) == sizeof(::ADDRINFOA));
static_assert(offsetof(ADDRINFOA, ai_flags) == offsetof(::ADDRINFOA, ai_flags));
static_assert(offsetof(ADDRINFOA, ai_family) == offsetof(::ADDRINFOA, ai_family));
static_assert(offsetof(ADDRINFOA, ai_socktype) == offsetof(::ADDRINFOA, ai_socktype));
static_assert(offsetof(ADDRINFOA, ai_protocol) == offsetof(::ADDRINFOA, ai_protocol));
static_assert(offsetof(ADDRINFOA, ai_addrlen) == offsetof(::ADDRINFOA, ai_addrlen));
static_assert(offsetof(ADDRINFOA, ai_canonname) == offsetof(::ADDRINFOA, ai_canonname));
static_assert(offsetof(ADDRINFOA, ai_addr) == offsetof(::ADDRINFOA, ai_addr));
static_assert(offsetof(ADDRINFOA, ai_next) == offsetof(::ADDRINFOA, ai_next));

static_assert(sizeof(HOSTENT) == sizeof(::HOSTENT));
static_assert(offsetof(HOSTENT, h_name) == offsetof(::HOSTENT, h_name));
static_assert(offsetof(HOSTENT, h_aliases) == offsetof(::HOSTENT, h_aliases));
static_assert(offsetof(HOSTENT, h_addrtype) == offsetof(::HOSTENT, h_addrtype));
static_assert(offsetof(HOSTENT, h_length) == offsetof(::HOSTENT, h_length));
static_assert(offsetof(HOSTENT, h_addr_list) == offsetof(::HOSTENT, h_addr_list));

static_assert(sizeof(SOCKADDR) == sizeof(::SOCKADDR));
static_assert(offsetof(SOCKADDR, sa_family) == offsetof(::SOCKADDR, sa_family));
static_assert(offsetof(SOCKADDR, sa_data) == offsetof(::SOCKADDR, sa_data));
static_assert(sizeof(SOCKADDR_IN) == sizeof(::SOCKADDR_IN));
static_assert(offsetof(SOCKADDR_IN, sin_family) == offsetof(::SOCKADDR_IN, sin_family));
static_assert(offsetof(SOCKADDR_IN, sin_port) == offsetof(::SOCKADDR_IN, sin_port));
static_assert(offsetof(SOCKADDR_IN, sin_addr) == offsetof(::SOCKADDR_IN, sin_addr));
static_assert(sizeof(IN_ADDR) == sizeof(::IN_ADDR));
static_assert(sizeof(SOCKADDR_IN6) == sizeof(::SOCKADDR_IN6));
static_assert(offsetof(SOCKADDR_IN6, sin6_family) == offsetof(::SOCKADDR_IN6, sin6_family));
static_assert(offsetof(SOCKADDR_IN6, sin6_port) == offsetof(::SOCKADDR_IN6, sin6_port));
static_assert(offsetof(SOCKADDR_IN6, sin6_flowinfo) == offsetof(::SOCKADDR_IN6, sin6_flowinfo));
static_assert(offsetof(SOCKADDR_IN6, sin6_addr) == offsetof(::SOCKADDR_IN6, sin6_addr));
static_assert(offsetof(SOCKADDR_IN6, sin6_scope_id) == offsetof(::SOCKADDR_IN6, sin6_scope_id));
static_assert(sizeof(IN6_ADDR) == sizeof(::IN6_ADDR));
static_assert(sizeof(SOCKADDR_STORAGE) >= sizeof(::SOCKADDR_STORAGE));

void KeepSocketError() {
    SetLastError(static_cast<DWORD>(::WSAGetLastError()));
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
    if (data == nullptr) {
        return static_cast<int>(WSAEFAULT);
    }
    ::WSADATA real{};
    const int rc = ::WSAStartup(versionRequested, &real);
    data->wVersion = real.wVersion;
    data->wHighVersion = real.wHighVersion;
    return rc;
}

int WSACleanup() {
    if (::WSACleanup() != 0) {
        KeepSocketError();
        return SOCKET_ERROR;
    }
    return 0;
}

int getaddrinfo(const char* nodeName, const char* serviceName, const ADDRINFOA* hints, ADDRINFOA** result) {
    ::ADDRINFOA* list = nullptr;
    const int rc = ::getaddrinfo(nodeName, serviceName, reinterpret_cast<const ::ADDRINFOA*>(hints), &list);
    if (result != nullptr) {
        *result = reinterpret_cast<ADDRINFOA*>(list);
    }
    if (rc != 0) {
        SetLastError(static_cast<DWORD>(rc));
    }
    return rc;
}

void freeaddrinfo(ADDRINFOA* list) {
    ::freeaddrinfo(reinterpret_cast<::ADDRINFOA*>(list));
}

HOSTENT* gethostbyname(const char* name) {
    ::HOSTENT* entry = ::gethostbyname(name);
    if (entry == nullptr) {
        KeepSocketError();
    }
    return reinterpret_cast<HOSTENT*>(entry);
}

HOSTENT* gethostbyaddr(const char* addr, int len, int type) {
    ::HOSTENT* entry = ::gethostbyaddr(addr, len, type);
    if (entry == nullptr) {
        KeepSocketError();
    }
    return reinterpret_cast<HOSTENT*>(entry);
}

int gethostname(char* name, int nameLength) {
    if (::gethostname(name, nameLength) != 0) {
        KeepSocketError();
        return SOCKET_ERROR;
    }
    return 0;
}

std::uint32_t inet_addr(const char* text) {
    return ::inet_addr(text);
}

}  // namespace sys::platform

// The sockets of the TCP and UDP probes: the real calls, with the program's records in
// the layout of Windows' own (checked here). The options keep their Windows numbers, so
// they pass through as they are; where the system lacks one (TCP_FAIL_CONNECT_ON_ICMP_ERROR
// before Windows 10 2004) the call fails with the system's own code.
namespace sys::platform {

namespace {

static_assert(sizeof(SOCKET) == sizeof(::SOCKET));
static_assert(sizeof(WSAPOLLFD) == sizeof(::WSAPOLLFD));
static_assert(offsetof(WSAPOLLFD, fd) == offsetof(::WSAPOLLFD, fd));
static_assert(offsetof(WSAPOLLFD, events) == offsetof(::WSAPOLLFD, events));
static_assert(offsetof(WSAPOLLFD, revents) == offsetof(::WSAPOLLFD, revents));
static_assert(sizeof(LINGER) == sizeof(::LINGER));
static_assert(sizeof(WSABUF) == sizeof(::WSABUF));
static_assert(offsetof(WSABUF, len) == offsetof(::WSABUF, len));
static_assert(offsetof(WSABUF, buf) == offsetof(::WSABUF, buf));
static_assert(sizeof(WSAMSG) == sizeof(::WSAMSG));
static_assert(offsetof(WSAMSG, name) == offsetof(::WSAMSG, name));
static_assert(offsetof(WSAMSG, namelen) == offsetof(::WSAMSG, namelen));
static_assert(offsetof(WSAMSG, lpBuffers) == offsetof(::WSAMSG, lpBuffers));
static_assert(offsetof(WSAMSG, dwBufferCount) == offsetof(::WSAMSG, dwBufferCount));
static_assert(offsetof(WSAMSG, Control) == offsetof(::WSAMSG, Control));
static_assert(offsetof(WSAMSG, dwFlags) == offsetof(::WSAMSG, dwFlags));
static_assert(sizeof(WSACMSGHDR) == sizeof(::WSACMSGHDR));
static_assert(sizeof(SOCKADDR_INET) == sizeof(::SOCKADDR_INET));
// ICMP_ERROR_INFO as the SDK lays it out (ws2ipdef.h; mingw-w64 has no copy of it).
static_assert(sizeof(ICMP_ERROR_INFO) == 36);
static_assert(offsetof(ICMP_ERROR_INFO, protocol) == 28);
static_assert(offsetof(ICMP_ERROR_INFO, type) == 32);
static_assert(offsetof(ICMP_ERROR_INFO, code) == 33);

// The longest a poll waits before it looks at the thread's cancel event again: WSAPoll
// cannot wait on an event, so a Stop acts within this.
constexpr int kCancelSliceMs = 20;

int SocketFailure() {
    KeepSocketError();
    return SOCKET_ERROR;
}

bool Cancelled(::HANDLE cancel) {
    return cancel != nullptr && ::WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0;
}

}  // namespace

SOCKET socket(int af, int type, int protocol) {
    const ::SOCKET s = ::socket(af, type, protocol);
    if (s == static_cast<::SOCKET>(~0)) {
        KeepSocketError();
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(s);
}

int closesocket(SOCKET s) {
    return ::closesocket(static_cast<::SOCKET>(s)) != 0 ? SocketFailure() : 0;
}

int connect(SOCKET s, const SOCKADDR* name, int nameLength) {
    return ::connect(static_cast<::SOCKET>(s), reinterpret_cast<const ::sockaddr*>(name), nameLength) != 0
               ? SocketFailure()
               : 0;
}

int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength) {
    return ::setsockopt(static_cast<::SOCKET>(s), level, optionName, optionValue, optionLength) != 0
               ? SocketFailure()
               : 0;
}

int getsockopt(SOCKET s, int level, int optionName, char* optionValue, int* optionLength) {
    return ::getsockopt(static_cast<::SOCKET>(s), level, optionName, optionValue, optionLength) != 0
               ? SocketFailure()
               : 0;
}

int ioctlsocket(SOCKET s, long command, std::uint32_t* argument) {
    ::u_long value = argument != nullptr ? *argument : 0;
    if (::ioctlsocket(static_cast<::SOCKET>(s), command, &value) != 0) {
        return SocketFailure();
    }
    if (argument != nullptr) {
        *argument = static_cast<std::uint32_t>(value);
    }
    return 0;
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
    const int sent =
        ::sendto(static_cast<::SOCKET>(s), buffer, length, flags, reinterpret_cast<const ::sockaddr*>(to), toLength);
    return sent < 0 ? SocketFailure() : sent;
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
    const int received =
        ::recvfrom(static_cast<::SOCKET>(s), buffer, length, flags, reinterpret_cast<::sockaddr*>(from), fromLength);
    return received < 0 ? SocketFailure() : received;
}

int WSAPoll(WSAPOLLFD* fds, DWORD count, int timeout) {
    const ::HANDLE cancel = ThreadCancelEvent();
    const ::ULONGLONG start = ::GetTickCount64();
    for (;;) {
        if (Cancelled(cancel)) {
            SetLastError(WSAEINTR);
            return SOCKET_ERROR;
        }
        int slice = kCancelSliceMs;
        if (timeout >= 0) {
            const ::ULONGLONG elapsed = ::GetTickCount64() - start;
            const ::ULONGLONG left = elapsed >= static_cast<::ULONGLONG>(timeout) ? 0 : timeout - elapsed;
            slice = static_cast<int>(std::min<::ULONGLONG>(left, kCancelSliceMs));
        }
        const int ready = ::WSAPoll(reinterpret_cast<::WSAPOLLFD*>(fds), count, slice);
        if (ready != 0) {
            return ready < 0 ? SocketFailure() : ready;
        }
        if (timeout >= 0 && ::GetTickCount64() - start >= static_cast<::ULONGLONG>(timeout)) {
            return 0;
        }
    }
}

int WSARecvMsg(SOCKET s, WSAMSG* message, DWORD* bytesReceived) {
    // The extension function is the provider's; it is the same for every socket of it.
    ::GUID guid = WSAID_WSARECVMSG;
    ::LPFN_WSARECVMSG receive = nullptr;
    ::DWORD returned = 0;
    if (::WSAIoctl(static_cast<::SOCKET>(s), SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &receive,
                   sizeof receive, &returned, nullptr, nullptr)
        != 0) {
        return SocketFailure();
    }
    ::DWORD bytes = 0;
    if (receive(static_cast<::SOCKET>(s), reinterpret_cast<::LPWSAMSG>(message), &bytes, nullptr, nullptr) != 0) {
        return SocketFailure();
    }
    if (bytesReceived != nullptr) {
        *bytesReceived = bytes;
    }
    return 0;
}

}  // namespace sys::platform
