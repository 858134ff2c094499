#pragma once

// The Windows Sockets constants under their Windows names, for the command code. Platform
// code that includes POSIX headers, where these names are macros, uses sys::wsa instead.

#include "sys/winsock.h"

namespace sys {

inline constexpr int AF_UNSPEC = wsa::kAfUnspec;
inline constexpr int AF_INET = wsa::kAfInet;
inline constexpr int AF_INET6 = wsa::kAfInet6;
inline constexpr int SOCK_STREAM = wsa::kSockStream;
inline constexpr int SOCK_DGRAM = wsa::kSockDgram;
inline constexpr int IPPROTO_IP = wsa::kIpprotoIp;
inline constexpr int IPPROTO_ICMP = wsa::kIpprotoIcmp;
inline constexpr int IPPROTO_TCP = wsa::kIpprotoTcp;
inline constexpr int IPPROTO_UDP = wsa::kIpprotoUdp;
inline constexpr int IPPROTO_IPV6 = wsa::kIpprotoIpv6;
inline constexpr int IPPROTO_ICMPV6 = wsa::kIpprotoIcmpv6;
inline constexpr int SOL_SOCKET = wsa::kSolSocket;
inline constexpr int SO_LINGER = wsa::kSoLinger;
inline constexpr int SO_ERROR = wsa::kSoError;
inline constexpr int IP_TTL = wsa::kIpTtl;
inline constexpr int IPV6_UNICAST_HOPS = wsa::kIpv6UnicastHops;
inline constexpr int IP_RECVERR = wsa::kIpRecvErr;
inline constexpr int IPV6_RECVERR = wsa::kIpv6RecvErr;
// Windows 10 2004 (build 19041) and later; mingw-w64's headers may lack them, so the
// program names them with Windows' documented values.
inline constexpr int TCP_FAIL_CONNECT_ON_ICMP_ERROR = wsa::kTcpFailConnectOnIcmpError;
inline constexpr int TCP_ICMP_ERROR_INFO = wsa::kTcpIcmpErrorInfo;
inline constexpr long FIONBIO = wsa::kFionbio;
inline constexpr short POLLERR = wsa::kPollErr;
inline constexpr short POLLHUP = wsa::kPollHup;
inline constexpr short POLLNVAL = wsa::kPollNval;
inline constexpr short POLLWRNORM = wsa::kPollWrNorm;
inline constexpr short POLLRDNORM = wsa::kPollRdNorm;
inline constexpr int AI_CANONNAME = wsa::kAiCanonName;
inline constexpr std::uint32_t INADDR_NONE = wsa::kInaddrNone;

}  // namespace sys
