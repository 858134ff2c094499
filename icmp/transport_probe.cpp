// The TCP and UDP probes, on the system's sockets (sys/winsock.h), with no rights at all.
//
// TCP: a non-blocking connect with the probe's TTL. Its end is the answer: connected (the
// SYN-ACK: open), refused (a reset: closed), or failed on an ICMP error, whose sender,
// type and code TCP_ICMP_ERROR_INFO names (TCP_FAIL_CONNECT_ON_ICMP_ERROR asks for both).
// The socket closes with linger 0, so a reset goes and nothing stays half-open, and no
// data is ever sent. A connect that does not end within the timeout is closed the same way.
//
// UDP: a datagram with the probe's TTL from a socket with IP_RECVERR (IPV6_RECVERR); the
// ICMP error comes back as WSARecvMsg control data (ICMP_ERROR_INFO), a reply as a
// datagram from the destination.
//
// Each probe has a socket of its own, so an answer can only reach the probe that caused it,
// even with many in flight; the price is a fresh source port per probe (the destination's
// address and port stay the same for the run).

#include "icmp/transport_probe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/winsock_constants.h"

namespace corvane {

namespace {

constexpr sys::BYTE kPayloadByte = 0x45;  // 'E', as the echo's
constexpr std::size_t kReceiveBytes = 2048;

// The IP status of an ICMP error (IPv4 type 3 and 11, ICMPv6 type 1, 2 and 3).
sys::DWORD IcmpStatus(const sys::ICMP_ERROR_INFO& info) {
    if (info.protocol == sys::IPPROTO_ICMPV6) {
        switch (info.type) {
        case 1:
            switch (info.code) {
            case 0: return sys::IP_DEST_NO_ROUTE;
            case 1: return sys::IP_DEST_PROHIBITED;
            case 2: return sys::IP_DEST_SCOPE_MISMATCH;
            case 3: return sys::IP_DEST_ADDR_UNREACHABLE;
            case 4: return sys::IP_DEST_PORT_UNREACHABLE;
            default: return sys::IP_DEST_UNREACHABLE;
            }
        case 2: return sys::IP_PACKET_TOO_BIG;
        case 3: return info.code == 0 ? sys::IP_HOP_LIMIT_EXCEEDED : sys::IP_REASSEMBLY_TIME_EXCEEDED;
        case 4: return sys::IP_PARAMETER_PROBLEM;
        default: return sys::IP_ICMP_ERROR;
        }
    }
    switch (info.type) {
    case 3:
        switch (info.code) {
        case 0: return sys::IP_DEST_NET_UNREACHABLE;
        case 1: return sys::IP_DEST_HOST_UNREACHABLE;
        case 2: return sys::IP_DEST_PROT_UNREACHABLE;
        case 3: return sys::IP_DEST_PORT_UNREACHABLE;
        case 4: return sys::IP_PACKET_TOO_BIG;
        case 6: return sys::IP_DEST_NET_UNREACHABLE;
        default: return sys::IP_DEST_HOST_UNREACHABLE;  // host unknown, prohibited, ...
        }
    case 11: return info.code == 0 ? sys::IP_TTL_EXPIRED_TRANSIT : sys::IP_TTL_EXPIRED_REASSEM;
    case 12: return sys::IP_PARAM_PROBLEM;
    default: return sys::IP_GENERAL_FAILURE;
    }
}

IpAddress SourceOf(const sys::SOCKADDR_INET& address) {
    if (address.si_family == sys::AF_INET) {
        std::uint32_t v4 = 0;
        std::memcpy(&v4, &address.Ipv4.sin_addr, sizeof v4);
        return IpAddress::FromV4(v4);
    }
    if (address.si_family == sys::AF_INET6) {
        return IpAddress::FromV6(address.Ipv6.sin6_addr.u.Byte, address.Ipv6.sin6_scope_id);
    }
    return {};
}

IpAddress AddressOf(const sys::SOCKADDR_STORAGE& storage) {
    sys::SOCKADDR_INET address{};
    std::memcpy(&address, &storage, sizeof address);
    return SourceOf(address);
}

// The destination as a socket address; its length.
int SocketAddress(const IpAddress& destination, std::uint16_t port, sys::SOCKADDR_STORAGE& storage) {
    storage = sys::SOCKADDR_STORAGE{};
    const sys::WORD networkPort = sys::ntohs(port);  // the same swap either way
    if (destination.IsV6()) {
        sys::SOCKADDR_IN6 address{};
        address.sin6_family = static_cast<sys::WORD>(sys::AF_INET6);
        address.sin6_port = networkPort;
        std::memcpy(address.sin6_addr.u.Byte, destination.bytes.data(), 16);
        address.sin6_scope_id = destination.scopeId;
        std::memcpy(storage.bytes, &address, sizeof address);
        return sizeof address;
    }
    sys::SOCKADDR_IN address{};
    address.sin_family = static_cast<sys::WORD>(sys::AF_INET);
    address.sin_port = networkPort;
    std::memcpy(address.sin_addr.S_un.S_un_b, destination.bytes.data(), 4);
    std::memcpy(storage.bytes, &address, sizeof address);
    return sizeof address;
}

// A socket closed when it goes; its own failure keeps the call's last error.
class ProbeSocket {
public:
    ProbeSocket(int family, int type, int protocol)
        : m_socket(sys::socket(family, type, protocol)) {}
    ~ProbeSocket() {
        if (Valid()) {
            const sys::DWORD error = sys::GetLastError();
            sys::closesocket(m_socket);
            sys::SetLastError(error);
        }
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    bool Valid() const { return m_socket != sys::INVALID_SOCKET; }
    sys::SOCKET Get() const { return m_socket; }

    bool SetInt(int level, int name, sys::DWORD value) const {
        return sys::setsockopt(m_socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
    }

private:
    sys::SOCKET m_socket;
};

class Clock {
public:
    Clock() {
        sys::LARGE_INTEGER frequency{};
        sys::QueryPerformanceFrequency(&frequency);
        m_frequency = frequency.QuadPart > 0 ? frequency.QuadPart : 1;
        m_start = Now();
    }
    std::uint64_t ElapsedUs() const {
        const std::int64_t ticks = Now() - m_start;
        return ticks <= 0 ? 0 : static_cast<std::uint64_t>((static_cast<long double>(ticks) * 1'000'000) / m_frequency);
    }

private:
    static std::int64_t Now() {
        sys::LARGE_INTEGER count{};
        sys::QueryPerformanceCounter(&count);
        return count.QuadPart;
    }
    std::int64_t m_frequency = 1;
    std::int64_t m_start = 0;
};

// Waits for `events` on the socket until timeoutMs after the clock's start. 1 when ready,
// 0 at the deadline; else the failure (ERROR_CANCELLED for a Stop) in `error`.
int WaitFor(const ProbeSocket& socket, short events, const Clock& clock, sys::DWORD timeoutMs, short& revents,
            sys::DWORD& error) {
    const std::uint64_t elapsedMs = clock.ElapsedUs() / 1000;
    if (elapsedMs >= timeoutMs) {
        return 0;
    }
    sys::WSAPOLLFD fd{socket.Get(), events, 0};
    const int ready = sys::WSAPoll(&fd, 1, static_cast<int>(timeoutMs - elapsedMs));
    if (ready < 0) {
        error = sys::GetLastError() == sys::WSAEINTR ? sys::ERROR_CANCELLED : sys::GetLastError();
        return -1;
    }
    revents = fd.revents;
    return ready > 0 ? 1 : 0;
}

// The same node: an answer's address carries the scope the system gives it, the
// destination the one the user gave (none for a global address).
bool SameNode(const IpAddress& a, const IpAddress& b) {
    return a.family == b.family && a.bytes == b.bytes;
}

int Family(const IpAddress& destination) {
    return destination.IsV6() ? sys::AF_INET6 : sys::AF_INET;
}

bool SetTtl(const ProbeSocket& socket, const IpAddress& destination, sys::BYTE ttl) {
    return destination.IsV6() ? socket.SetInt(sys::IPPROTO_IPV6, sys::IPV6_UNICAST_HOPS, ttl)
                              : socket.SetInt(sys::IPPROTO_IP, sys::IP_TTL, ttl);
}

bool ReceiveErrors(const ProbeSocket& socket, const IpAddress& destination) {
    return destination.IsV6() ? socket.SetInt(sys::IPPROTO_IPV6, sys::IPV6_RECVERR, 1)
                              : socket.SetInt(sys::IPPROTO_IP, sys::IP_RECVERR, 1);
}

void Answer(ProbeOutcome& outcome, ProbeAnswer answer, const IpAddress& from, sys::DWORD status,
            std::uint64_t roundTripUs) {
    outcome.answered = true;
    outcome.answer = answer;
    outcome.from = from;
    outcome.status = status;
    outcome.roundTripUs = roundTripUs;
    outcome.roundTripMs = static_cast<sys::DWORD>(roundTripUs / 1000);
}

ProbeOutcome Failed(sys::DWORD error) {
    ProbeOutcome outcome;
    outcome.error = error;
    return outcome;
}

class TcpProber final : public Prober {
public:
    TcpProber(const IpAddress& destination, std::uint16_t port)
        : m_destination(destination)
        , m_port(port) {}

    ProbeOutcome Send(sys::BYTE ttl, sys::DWORD timeoutMs) override {
        ProbeSocket socket(Family(m_destination), sys::SOCK_STREAM, sys::IPPROTO_TCP);
        if (!socket.Valid()) {
            return Failed(sys::GetLastError());
        }
        std::uint32_t nonBlocking = 1;
        const sys::LINGER reset{1, 0};
        if (sys::ioctlsocket(socket.Get(), sys::FIONBIO, &nonBlocking) != 0 || !SetTtl(socket, m_destination, ttl)
            || sys::setsockopt(socket.Get(), sys::SOL_SOCKET, sys::SO_LINGER, reinterpret_cast<const char*>(&reset),
                               sizeof reset)
                   != 0) {
            return Failed(sys::GetLastError());
        }
        // Where the system lacks it, an ICMP error does not end the connect: a ping then
        // sees the destination's own answers and timeouts only. A trace checked for it.
        socket.SetInt(sys::IPPROTO_TCP, sys::TCP_FAIL_CONNECT_ON_ICMP_ERROR, 1);

        sys::SOCKADDR_STORAGE target;
        const int length = SocketAddress(m_destination, m_port, target);
        const Clock clock;
        if (sys::connect(socket.Get(), reinterpret_cast<const sys::SOCKADDR*>(&target), length) != 0
            && sys::GetLastError() != sys::WSAEWOULDBLOCK) {
            return Ended(socket, sys::GetLastError(), clock.ElapsedUs());
        }
        short revents = 0;
        sys::DWORD error = 0;
        const int ready = WaitFor(socket, sys::POLLWRNORM, clock, timeoutMs, revents, error);
        const std::uint64_t roundTrip = clock.ElapsedUs();
        if (ready < 0) {
            return Failed(error);
        }
        if (ready == 0) {
            return Failed(sys::IP_REQ_TIMED_OUT);
        }
        sys::DWORD socketError = 0;
        int size = sizeof socketError;
        if (sys::getsockopt(socket.Get(), sys::SOL_SOCKET, sys::SO_ERROR, reinterpret_cast<char*>(&socketError), &size)
            != 0) {
            return Failed(sys::GetLastError());
        }
        return Ended(socket, socketError, roundTrip);
    }

private:
    // The connect ended with `error` (0: connected).
    ProbeOutcome Ended(const ProbeSocket& socket, sys::DWORD error, std::uint64_t roundTripUs) const {
        ProbeOutcome outcome;
        if (error == 0) {
            Answer(outcome, ProbeAnswer::Open, m_destination, sys::IP_SUCCESS, roundTripUs);
            return outcome;
        }
        if (error == sys::WSAECONNREFUSED) {
            Answer(outcome, ProbeAnswer::Closed, m_destination, sys::IP_SUCCESS, roundTripUs);
            return outcome;
        }
        sys::ICMP_ERROR_INFO info{};
        int size = sizeof info;
        if (sys::getsockopt(socket.Get(), sys::IPPROTO_TCP, sys::TCP_ICMP_ERROR_INFO, reinterpret_cast<char*>(&info),
                            &size)
            == 0) {
            Answer(outcome, ProbeAnswer::IcmpError, SourceOf(info.srcaddress), IcmpStatus(info), roundTripUs);
            return outcome;
        }
        return Failed(error);
    }

    IpAddress m_destination;
    std::uint16_t m_port;
};

class UdpProber final : public Prober {
public:
    UdpProber(const IpAddress& destination, std::uint16_t port, sys::WORD payloadBytes)
        : m_destination(destination)
        , m_port(port)
        , m_payload(payloadBytes, static_cast<char>(kPayloadByte)) {}

    ProbeOutcome Send(sys::BYTE ttl, sys::DWORD timeoutMs) override {
        ProbeSocket socket(Family(m_destination), sys::SOCK_DGRAM, sys::IPPROTO_UDP);
        if (!socket.Valid()) {
            return Failed(sys::GetLastError());
        }
        std::uint32_t nonBlocking = 1;
        if (sys::ioctlsocket(socket.Get(), sys::FIONBIO, &nonBlocking) != 0 || !SetTtl(socket, m_destination, ttl)
            || !ReceiveErrors(socket, m_destination)) {
            return Failed(sys::GetLastError());
        }
        sys::SOCKADDR_STORAGE target;
        const int length = SocketAddress(m_destination, m_port, target);
        const Clock clock;
        if (sys::sendto(socket.Get(), m_payload.data(), static_cast<int>(m_payload.size()), 0,
                        reinterpret_cast<const sys::SOCKADDR*>(&target), length)
            < 0) {
            return Failed(sys::GetLastError());
        }
        for (;;) {
            short revents = 0;
            sys::DWORD error = 0;
            const int ready = WaitFor(socket, sys::POLLRDNORM, clock, timeoutMs, revents, error);
            if (ready < 0) {
                return Failed(error);
            }
            if (ready == 0) {
                return Failed(sys::IP_REQ_TIMED_OUT);
            }
            ProbeOutcome outcome;
            if (Receive(socket, clock, outcome)) {
                return outcome;
            }
        }
    }

private:
    // One message: true when it is this probe's answer (or the socket failed).
    bool Receive(const ProbeSocket& socket, const Clock& clock, ProbeOutcome& outcome) const {
        std::vector<char> data(kReceiveBytes);
        alignas(sys::WSACMSGHDR) char control[256];
        sys::SOCKADDR_STORAGE from{};
        sys::WSABUF buffer{static_cast<sys::DWORD>(data.size()), data.data()};
        sys::WSAMSG message{};
        message.name = reinterpret_cast<sys::SOCKADDR*>(&from);
        message.namelen = sizeof from;
        message.lpBuffers = &buffer;
        message.dwBufferCount = 1;
        message.Control = sys::WSABUF{sizeof control, control};
        sys::DWORD bytes = 0;
        if (sys::WSARecvMsg(socket.Get(), &message, &bytes) != 0) {
            const sys::DWORD error = sys::GetLastError();
            if (error == sys::WSAEWOULDBLOCK || error == sys::WSAECONNRESET || error == sys::WSAEMSGSIZE) {
                return false;  // read again; an ICMP error's record follows on the queue
            }
            outcome = Failed(error);
            return true;
        }
        const std::uint64_t roundTrip = clock.ElapsedUs();
        for (const sys::WSACMSGHDR* header = sys::WsaCmsgFirst(message); header != nullptr;
             header = sys::WsaCmsgNext(message, header)) {
            const bool error = (header->cmsg_level == sys::IPPROTO_IP && header->cmsg_type == sys::IP_RECVERR)
                               || (header->cmsg_level == sys::IPPROTO_IPV6 && header->cmsg_type == sys::IPV6_RECVERR);
            if (!error || header->cmsg_len < sys::WsaCmsgSpace(0) + sizeof(sys::ICMP_ERROR_INFO)) {
                continue;
            }
            sys::ICMP_ERROR_INFO info{};
            std::memcpy(&info, sys::WsaCmsgData(header), sizeof info);
            // The failed datagram was one of this socket's, and went to our destination.
            if (message.namelen > 0 && !SameNode(AddressOf(from), m_destination)) {
                return false;
            }
            const IpAddress node = SourceOf(info.srcaddress);
            const sys::DWORD status = IcmpStatus(info);
            const bool destinationPort = status == sys::IP_DEST_PORT_UNREACHABLE && SameNode(node, m_destination);
            Answer(outcome, destinationPort ? ProbeAnswer::PortUnreachable : ProbeAnswer::IcmpError, node,
                   destinationPort ? sys::IP_SUCCESS : status, roundTrip);
            return true;
        }
        // A datagram: an answer only from the destination's port.
        if (!SameNode(AddressOf(from), m_destination) || sys::ntohs(PortOf(from)) != m_port) {
            return false;
        }
        Answer(outcome, ProbeAnswer::Reply, m_destination, sys::IP_SUCCESS, roundTrip);
        outcome.bytes = bytes;
        return true;
    }

    static sys::WORD PortOf(const sys::SOCKADDR_STORAGE& storage) {
        sys::SOCKADDR_INET address{};
        std::memcpy(&address, &storage, sizeof address);
        return address.si_family == sys::AF_INET6 ? address.Ipv6.sin6_port : address.Ipv4.sin_port;
    }

    IpAddress m_destination;
    std::uint16_t m_port;
    std::vector<char> m_payload;
};

}  // namespace

std::unique_ptr<Prober> MakeTransportProber(const ProbeTarget& target, bool hops, sys::DWORD& error) {
    error = sys::ERROR_SUCCESS;
    if (target.address.Empty()) {
        error = sys::ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    const bool tcp = target.kind == ProbeKind::Tcp;
    ProbeSocket probe(Family(target.address), tcp ? sys::SOCK_STREAM : sys::SOCK_DGRAM,
                      tcp ? sys::IPPROTO_TCP : sys::IPPROTO_UDP);
    if (!probe.Valid()) {
        error = sys::GetLastError();
        return nullptr;
    }
    // A trace needs the router of each ICMP error: see whether the system names it.
    // A UDP probe hears the destination's port unreachable only that way, so it needs the
    // errors either way; a TCP ping does without them (it then sees no router's answer).
    if ((hops || !tcp) && !(tcp ? probe.SetInt(sys::IPPROTO_TCP, sys::TCP_FAIL_CONNECT_ON_ICMP_ERROR, 1)
                      : ReceiveErrors(probe, target.address))) {
        const sys::DWORD failure = sys::GetLastError();
        error = failure == sys::WSAENOPROTOOPT || failure == sys::WSAEINVAL ? sys::ERROR_NOT_SUPPORTED : failure;
        return nullptr;
    }
    if (tcp) {
        return std::make_unique<TcpProber>(target.address, target.port);
    }
    return std::make_unique<UdpProber>(target.address, target.port, target.payloadBytes);
}

}  // namespace corvane
