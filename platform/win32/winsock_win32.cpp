// The Windows Sockets name functions, each on the real one. The program's records have
// the layout of Windows' own (checked below), so lists and host entries pass through as
// they are; only WSADATA is smaller than the real one and is copied field by field.
// Winsock keeps its last error apart from the thread's: a failure copies it into the
// program's last error, where the callers read it.

#include "platform/win32/windows_headers.h"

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
