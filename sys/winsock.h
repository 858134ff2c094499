#pragma once

// The Windows Sockets name functions as the program uses them: records with only the
// fields the program reads, the Windows values of families and flags, Windows Sockets
// error codes. Implementations must be safe to call from two threads at once.
//
// The family, type and flag constants carry names that POSIX headers define as macros,
// so they live in sys/winsock_constants.h, which platform code that includes POSIX
// headers does not include; it uses the sys::wsa values below instead.

#include <cstddef>

#include "sys/types.h"

namespace sys {

namespace wsa {
inline constexpr int kAfUnspec = 0;
inline constexpr int kAfInet = 2;
inline constexpr int kAfInet6 = 23;
inline constexpr int kSockStream = 1;
inline constexpr int kIpprotoTcp = 6;
inline constexpr int kAiCanonName = 0x2;
inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;
}  // namespace wsa

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
};

// An IPv4 address in network byte order; the bytes are the address read left to right.
struct IN_ADDR {
    union {
        BYTE S_un_b[4];
        std::uint32_t S_addr;
    } S_un;
};

struct IN6_ADDR {
    union {
        BYTE Byte[16];
        WORD Word[8];  // each group in network byte order
    } u;
};

struct SOCKADDR {
    WORD sa_family;
    char sa_data[14];
};

struct SOCKADDR_IN {
    WORD sin_family;
    WORD sin_port;
    IN_ADDR sin_addr;
    char sin_zero[8];
};

struct SOCKADDR_IN6 {
    WORD sin6_family;
    WORD sin6_port;
    DWORD sin6_flowinfo;
    IN6_ADDR sin6_addr;
    DWORD sin6_scope_id;
};

// Large enough and aligned for every socket address the resolvers hand out.
struct SOCKADDR_STORAGE {
    alignas(8) BYTE bytes[128];
};

struct ADDRINFOA {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    std::size_t ai_addrlen;
    char* ai_canonname;
    SOCKADDR* ai_addr;
    ADDRINFOA* ai_next;
};

struct HOSTENT {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();

// 0 and a list on success, else a Windows Sockets code (also left as the last error).
int getaddrinfo(const char* nodeName, const char* serviceName, const ADDRINFOA* hints, ADDRINFOA** result);
void freeaddrinfo(ADDRINFOA* list);

// The host entry lives in storage of the calling thread until that thread's next call
// of gethostbyname or gethostbyaddr; null with the last error set on failure.
HOSTENT* gethostbyname(const char* name);
HOSTENT* gethostbyaddr(const char* addr, int len, int type);

int gethostname(char* name, int nameLength);
std::uint32_t inet_addr(const char* text);
WORD ntohs(WORD netValue);

}  // namespace sys
