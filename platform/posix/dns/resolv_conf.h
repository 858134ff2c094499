#pragma once

// Which name servers the direct DNS query asks: those of the resolver configuration, or,
// where that names a local caching stub, the upstream servers behind the stub, so that
// the answer really bypasses every cache on this machine.

#include <string>
#include <string_view>
#include <vector>

namespace sys::platform::dns {

inline constexpr char kResolvConfPath[] = "/etc/resolv.conf";
inline constexpr char kStubUpstreamPath[] = "/run/systemd/resolve/resolv.conf";

// The "nameserver" addresses of a resolv.conf text, in order; entries that are not IPv4
// or IPv6 literals are passed over. At most kMaxServers are kept, as the C library does.
inline constexpr std::size_t kMaxServers = 3;
std::vector<std::string> ParseNameservers(std::string_view text);

// systemd-resolved's stub listeners.
bool IsLocalCachingStub(std::string_view address);

// The servers to ask, read from the two files above (paths are parameters for tests).
std::vector<std::string> DirectServers(const std::string& resolvConfPath = kResolvConfPath,
                                       const std::string& stubUpstreamPath = kStubUpstreamPath);

}  // namespace sys::platform::dns
