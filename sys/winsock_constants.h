#pragma once

// The Windows Sockets constants under their Windows names, for the command code. Platform
// code that includes POSIX headers, where these names are macros, uses sys::wsa instead.

#include "sys/winsock.h"

namespace sys {

inline constexpr int AF_UNSPEC = wsa::kAfUnspec;
inline constexpr int AF_INET = wsa::kAfInet;
inline constexpr int AF_INET6 = wsa::kAfInet6;
inline constexpr int SOCK_STREAM = wsa::kSockStream;
inline constexpr int IPPROTO_TCP = wsa::kIpprotoTcp;
inline constexpr int AI_CANONNAME = wsa::kAiCanonName;
inline constexpr std::uint32_t INADDR_NONE = wsa::kInaddrNone;

}  // namespace sys
