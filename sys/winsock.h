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
inline constexpr int kSockDgram = 2;
inline constexpr int kIpprotoIp = 0;
inline constexpr int kIpprotoIcmp = 1;
inline constexpr int kIpprotoTcp = 6;
inline constexpr int kIpprotoUdp = 17;
inline constexpr int kIpprotoIpv6 = 41;
inline constexpr int kIpprotoIcmpv6 = 58;
inline constexpr int kSolSocket = 0xFFFF;
// Socket options, with the numbers Windows gives them at their level.
inline constexpr int kSoLinger = 0x0080;
inline constexpr int kSoError = 0x1007;
inline constexpr int kIpTtl = 4;              // IPPROTO_IP
inline constexpr int kIpv6UnicastHops = 4;    // IPPROTO_IPV6
inline constexpr int kIpRecvErr = 75;         // IPPROTO_IP
inline constexpr int kIpv6RecvErr = 75;       // IPPROTO_IPV6
inline constexpr int kTcpFailConnectOnIcmpError = 18;  // IPPROTO_TCP
inline constexpr int kTcpIcmpErrorInfo = 19;           // IPPROTO_TCP
inline constexpr long kFionbio = static_cast<long>(0x8004667Eu);
// WSAPoll's event bits, Windows' values.
inline constexpr short kPollErr = 0x0001;
inline constexpr short kPollHup = 0x0002;
inline constexpr short kPollNval = 0x0004;
inline constexpr short kPollWrNorm = 0x0010;
inline constexpr short kPollRdNorm = 0x0100;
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

// Sockets for the TCP and UDP probes. Each call returns SOCKET_ERROR (or INVALID_SOCKET)
// with a Windows Sockets code as the last error on failure, as Windows does.
using SOCKET = std::uintptr_t;
inline constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
inline constexpr int SOCKET_ERROR = -1;
// The program's own records name ICMP_ERROR_INFO's protocol with the sys::wsa numbers.

struct LINGER {
    WORD l_onoff;
    WORD l_linger;
};

struct WSAPOLLFD {
    SOCKET fd;
    short events;
    short revents;
};

// An IPv4 or IPv6 socket address, as the family says.
union SOCKADDR_INET {
    SOCKADDR_IN Ipv4;
    SOCKADDR_IN6 Ipv6;
    WORD si_family;
};

// The ICMP error that ended a connect (TCP_ICMP_ERROR_INFO) or that a UDP socket received
// (IP_RECVERR control data): who sent it, over which protocol (IPPROTO_ICMP or
// IPPROTO_ICMPV6), its type and code.
struct ICMP_ERROR_INFO {
    SOCKADDR_INET srcaddress;
    int protocol;
    BYTE type;
    BYTE code;
};

struct WSABUF {
    DWORD len;
    char* buf;
};

struct WSACMSGHDR {
    std::size_t cmsg_len;
    int cmsg_level;
    int cmsg_type;
    // the data follows, aligned as WSA_CMSG_DATA aligns it
};

struct WSAMSG {
    SOCKADDR* name;
    int namelen;
    WSABUF* lpBuffers;
    DWORD dwBufferCount;
    WSABUF Control;
    DWORD dwFlags;
};

// The control data of a WSAMSG: the first header, the next one, the data of one.
const WSACMSGHDR* WsaCmsgFirst(const WSAMSG& message);
const WSACMSGHDR* WsaCmsgNext(const WSAMSG& message, const WSACMSGHDR* header);
const BYTE* WsaCmsgData(const WSACMSGHDR* header);
// The space one control message of `dataLength` bytes takes (WSA_CMSG_SPACE).
std::size_t WsaCmsgSpace(std::size_t dataLength);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
// On a socket in non-blocking mode (ioctlsocket FIONBIO) a connect under way fails with
// WSAEWOULDBLOCK; WSAPoll tells its end (writable: connected; an error: SO_ERROR says which).
int connect(SOCKET s, const SOCKADDR* name, int nameLength);
int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength);
int getsockopt(SOCKET s, int level, int optionName, char* optionValue, int* optionLength);
int ioctlsocket(SOCKET s, long command, std::uint32_t* argument);
int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength);
int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength);
// Returns the number of ready sockets, 0 at the timeout (milliseconds, -1 for none). The
// program's waits are cancellable: when the calling thread's cancel event is set the call
// returns SOCKET_ERROR with WSAEINTR at once.
int WSAPoll(WSAPOLLFD* fds, DWORD count, int timeout);
// Receives one message with its control data (Windows binds it through WSAIoctl's
// extension-function pointer; the program calls it by name). On a UDP socket with
// IP_RECVERR or IPV6_RECVERR on, an ICMP error the socket received comes as a message of
// no bytes whose control data holds one ICMP_ERROR_INFO at that level and option.
int WSARecvMsg(SOCKET s, WSAMSG* message, DWORD* bytesReceived);
std::uint32_t inet_addr(const char* text);
WORD ntohs(WORD netValue);

}  // namespace sys
