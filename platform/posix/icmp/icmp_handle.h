#pragma once

// What the IPv4 and IPv6 echo services on Linux share: the ICMP handle's object and the
// numbers that tell one echo from another.

#include <atomic>
#include <cstdint>
#include <random>

#include "platform/posix/handles_posix.h"
#include "platform/posix/icmp/echo_socket.h"

namespace sys::platform {

// An ICMP handle is a kernel object of the handle table (handles_posix.h), so a closed or
// foreign handle is refused unread. An echo under way holds the object, and so its socket,
// until it is done, even when the handle is closed meanwhile.
struct IcmpHandleObject : KernelObject {
    echo::Socket socket;
    bool ipv6 = false;  // from Icmp6CreateFile: an ICMPv6 socket
    std::uint16_t identifier = 0;  // raw sockets only; the kernel picks it for datagram sockets
};

// Opens an ICMP handle on an echo socket of `domain` (the datagram socket, else the raw one:
// echo::Socket::OpenEcho), prepared by `prepare` (the family's options, given the raw
// socket's identifier; false with errno when one cannot be set). INVALID_HANDLE_VALUE with the cause as the last error.
HANDLE OpenIcmpHandle(int domain, int protocol, bool ipv6, bool (*prepare)(echo::Socket&, std::uint16_t identifier));

// Each thread seeds its generator once: a raw socket's identifier is drawn for each handle,
// and a trace opens one handle per echo, where opening the system's random source each time
// was a large part of an echo's cost.
inline std::uint16_t RandomSixteenBits() {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return static_cast<std::uint16_t>(generator() >> 8);
}

// Sequence numbers are unique within the process, so two handles never wait for the same
// reply even when they share an identifier.
inline std::uint16_t NextSequence() {
    static std::atomic<std::uint16_t> sequence{RandomSixteenBits()};
    return sequence.fetch_add(1);
}

}  // namespace sys::platform
