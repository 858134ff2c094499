#pragma once

// The socket layer of every probe on Linux that sends one packet and waits for what comes
// back: the IPv4 and IPv6 ICMP echo today, and beside them any probe whose answer is a
// packet or an entry of the socket's error queue (a UDP or TCP probe with a TTL, a
// don't-fragment probe). What is the same for all of them lives here, once:
//   - opening the socket (for echo: the datagram "ping" socket first, the raw socket only
//     where that one is not allowed or not there), with the kernel's receive timestamps on;
//   - the send, with its time taken right before it;
//   - one receive, of a packet or of an error-queue entry, with its sender, its ancillary
//     data, the kernel's receive timestamp and the decoded sock_extended_err;
//   - one wait that ends on an accepted answer, the deadline, the calling thread's cancel
//     event, or an error;
//   - one mapping from errno to the program's error codes;
//   - the round trip, in microseconds, of the last answered echo of the calling thread.
// What differs by family or probe kind stays with it: its socket options, how it tells its
// own answer from other traffic, and how it fills its reply record.

#include <sys/socket.h>
#include <time.h>  // before linux/errqueue.h, which needs struct timespec

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sys/types.h"

namespace sys::platform::echo {

// The step a failing system call belongs to: the same errno means different things at
// each (EPERM when opening is a missing privilege, on a send a firewall rule).
enum class Step { Open, Option, Send, Wait };

// The program's error code for `error` (an errno value) met at `step`.
DWORD ErrorCode(Step step, int error);

// The Windows Sockets code for `error` (an errno value) from a socket call of the TCP and
// UDP probes, which keep the socket functions' own error space.
DWORD SocketErrorCode(int error);

// A socket of the layer: owns its descriptor.
class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // A datagram socket (as against a raw one).
    bool Datagram() const { return m_datagram; }
    // Whether the socket asked for its errors on the error queue (IP_RECVERR or
    // IPV6_RECVERR), so the wait reads that queue when the socket reports an error.
    bool ErrorQueue() const { return m_errorQueue; }

    // Sets an int-valued option; false with errno on failure.
    bool SetOption(int level, int name, int value) const;
    // Asks for the socket's errors on its error queue (level IPPROTO_IP with IP_RECVERR,
    // or IPPROTO_IPV6 with IPV6_RECVERR).
    bool ReceiveErrors(int level, int name);

    // Opens a socket of `domain`, `type` and `protocol` with the kernel's receive
    // timestamps on. 0, or the error code (Step::Open, Step::Option).
    static DWORD Open(int domain, int type, int protocol, Socket& opened);
    // An ICMP or ICMPv6 echo socket: the datagram socket where the ping group range lets
    // the user have one, the raw socket only where the datagram one is not allowed or not
    // there (EACCES, EAFNOSUPPORT, EPROTONOSUPPORT), as iputils ping does it.
    static DWORD OpenEcho(int domain, int protocol, Socket& opened);

private:
    int m_fd = -1;
    bool m_datagram = false;
    bool m_errorQueue = false;
};

// When a request left: the monotonic clock for the wait and the fallback round trip, the
// real-time clock to compare with the kernel's receive timestamp (which is real time).
struct SendTime {
    std::chrono::steady_clock::time_point steady{};
    timespec wall{};
};

// Sends `message` on the socket, taking the send time right before the call. 0, or the
// error code (Step::Send).
DWORD Send(const Socket& socket, const msghdr& message, SendTime& sent);

// A message of the one buffer `vector` to `address` (which the message points at).
msghdr MessageTo(const void* address, socklen_t length, iovec& vector);

// One entry of an error queue: sock_extended_err with the address of the node that sent
// it. ICMP and ICMPv6 entries carry the answer's type and code; a local one (a send the
// host itself failed, such as EMSGSIZE from path-MTU discovery) its errno; `info` is the
// next-hop MTU for "fragmentation needed", "packet too big" and local EMSGSIZE entries.
struct ErrorEntry {
    int level = 0;  // IPPROTO_IP or IPPROTO_IPV6: which control message it came in
    std::uint32_t error = 0;  // ee_errno
    std::uint8_t origin = 0;  // SO_EE_ORIGIN_ICMP, SO_EE_ORIGIN_ICMP6, SO_EE_ORIGIN_LOCAL, ...
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint32_t info = 0;
    std::uint32_t data = 0;
    sockaddr_storage offender{};  // family AF_UNSPEC when the entry names none
    socklen_t offenderLength = 0;  // bytes of it the kernel gave
};

// One recvmsg: the bytes, the sender, the ancillary data.
class Message {
public:
    static constexpr std::size_t kBufferSize = 65536;

    Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // One message without blocking, from the error queue or the ordinary queue.
    bool Receive(int fd, bool errorQueue);

    bool FromErrorQueue() const { return m_fromErrorQueue; }
    std::span<const std::uint8_t> Bytes() const { return {m_storage.data(), m_length}; }
    // The message was longer than the buffer.
    bool Truncated() const { return (m_header.msg_flags & MSG_TRUNC) != 0; }
    // The sender (for an error-queue entry: where the failed request was sent), when it
    // is of `family` and whole.
    const sockaddr* Peer(int family, socklen_t size) const;
    // An int-valued control message (the TTL, the hop limit).
    std::optional<int> IntControl(int level, int type) const;
    // The kernel's receive timestamp (real time).
    std::optional<timespec> Timestamp() const;
    // The error-queue entry this message carries.
    std::optional<ErrorEntry> Error() const;
    // The bytes, for an answer that keeps them beyond the message.
    std::vector<std::uint8_t> TakeStorage();

private:
    std::vector<std::uint8_t> m_storage;
    sockaddr_storage m_peer{};
    alignas(cmsghdr) char m_control[512];
    iovec m_vector{};
    msghdr m_header{};
    std::size_t m_length = 0;
    bool m_fromErrorQueue = false;
};

// Waits for an answer until `deadline`: every message read (from the error queue when
// the socket reports an error and keeps one, from the ordinary queue otherwise) is handed
// to `take`, which returns true when it is the awaited answer. 0 once one is taken;
// IP_REQ_TIMED_OUT at the deadline; ERROR_CANCELLED when the calling thread's cancel event
// is set meanwhile; the error code when the socket fails.
DWORD Await(const Socket& socket, std::chrono::steady_clock::time_point deadline,
            const std::function<bool(Message&)>& take);

// The round trip from `sent` to `received`, in microseconds: the kernel's receive
// timestamp against the send time, or the monotonic clock up to now where the message
// has no usable timestamp.
std::uint64_t RoundTripMicroseconds(const SendTime& sent, const Message& received);

// One exchange: sends `request`, then waits up to `timeoutMs` for the answer `take`
// accepts (Await). `take` is handed each message with the round trip it stands for, in
// microseconds. 0 once answered, the round trip then the thread's LastRoundTrip; else the
// error code of the send or of the wait.
DWORD Exchange(const Socket& socket, const msghdr& request, DWORD timeoutMs,
               const std::function<bool(Message& message, std::uint64_t roundTripUs)>& take);

// The calling thread's last answered echo's round trip, in microseconds (0: none since
// the last reset). Every echo call resets it first and records it when it is answered.
void ResetLastRoundTrip();
void RecordLastRoundTrip(std::uint64_t microseconds);
std::uint64_t LastRoundTrip();

// The next-hop MTU that came with the calling thread's last probe that was too big to go
// on unfragmented (0: none, or not said). Exchange resets it and records it where the host
// itself refused the send; the probe kind records a router's figure from its answer.
void RecordLastNextHopMtu(std::uint32_t mtu);
std::uint32_t LastNextHopMtu();

// The MTU by which the host refused `request`, a don't-fragment send (it failed with
// EMSGSIZE): the interface's, from the error queue's local entry. 0 when none says.
std::uint32_t RefusedSendMtu(const Socket& socket, const msghdr& request);

}  // namespace sys::platform::echo
