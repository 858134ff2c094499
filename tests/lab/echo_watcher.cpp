#include "tests/lab/echo_watcher.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::lab {

namespace {

constexpr std::uint8_t kIcmpProtocol = 1;
constexpr std::uint8_t kEchoRequest = 8;
constexpr int kStopCheckMs = 10;  // how soon the watcher notices it is no longer wanted

// A packet socket of the host's namespace that receives every IPv4 packet of every
// interface, headers included, before the host routes it.
int PacketSocketIn(const std::string& ns) {
    int fd = -1;
    InNetworkNamespace(ns, [&] {
        fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (fd < 0) throw LabError("packet socket in " + ns + ": " + std::strerror(errno));
    });
    return fd;
}

}  // namespace

EchoRequestWatcher::EchoRequestWatcher(const std::string& ns, const std::string& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) throw LabError("not an IPv4 address: " + address);
    m_address = parsed.s_addr;
    m_socket = PacketSocketIn(ns);
    m_thread = std::thread([this] { Watch(); });
}

EchoRequestWatcher::~EchoRequestWatcher() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_thread.join();
    ::close(m_socket);
}

int EchoRequestWatcher::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

bool EchoRequestWatcher::WaitForCount(int count, Milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, limit, [&] { return m_count >= count; });
}

void EchoRequestWatcher::Watch() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) return;
        }
        pollfd ready{m_socket, POLLIN, 0};
        if (::poll(&ready, 1, kStopCheckMs) <= 0) continue;

        std::uint8_t packet[2048];
        sockaddr_ll from{};
        socklen_t from_size = sizeof from;
        const ssize_t size = ::recvfrom(m_socket, packet, sizeof packet, MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&from), &from_size);
        // What the host sends itself passes the socket too; only arrivals count.
        if (size < 20 || from.sll_pkttype == PACKET_OUTGOING) continue;
        const size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
        if ((packet[0] >> 4) != 4 || header < 20 || static_cast<size_t>(size) < header + 8) continue;
        if (packet[9] != kIcmpProtocol || packet[header] != kEchoRequest) continue;
        std::uint32_t destination = 0;
        std::memcpy(&destination, packet + 16, sizeof destination);
        const bool ends_here = destination == m_address || packet[8] <= 1;
        if (!ends_here) continue;

        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_arrived.notify_all();
    }
}

}  // namespace corvane::lab
