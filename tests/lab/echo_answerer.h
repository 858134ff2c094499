#pragma once

// A lab host whose kernel keeps quiet and whose echo requests a test answers itself, after
// delays it chooses: round-trip times are known in a lab whose links add none. It can also
// send replies that are not the echo's own, or damage its answers.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/lab/lab_network.h"

namespace corvane::lab {

std::uint16_t InternetChecksum(const std::vector<std::uint8_t>& bytes);
void SetChecksum(std::vector<std::uint8_t>& icmp);

// A raw ICMP socket of the host's namespace. Only the calling thread enters a network
// namespace, so a short-lived thread does, and the socket stays in it after the thread.
int RawIcmpSocketIn(const std::string& ns);

// Answers the echo requests that reach a host whose kernel keeps quiet, each one after a
// delay the test chooses (the n-th request waits delays[n % size]), so round-trip times
// are known in a lab whose links add none. With decoys on, every request first gets two
// immediate replies that are not its own: one with another sequence number, one with
// another identifier. A pinger that takes either for its answer reports a time shorter
// than the delay.
//
// With forged errors on, every request first gets two immediate time-exceeded messages that
// quote it: one as if it had been sent to another host (same identifier and sequence), one
// with the right destination and another sequence. Neither is an answer to the echo.
class LateEchoAnswerer {
public:
    // With corrupt on, each answer's last data byte differs from the request's.
    LateEchoAnswerer(const std::string& ns, std::vector<Milliseconds> delays, bool decoys = false, bool corrupt = false,
                     bool forged_errors = false)
        : m_socket(RawIcmpSocketIn(ns)), m_delays(std::move(delays)), m_decoys(decoys), m_corrupt(corrupt),
          m_forged_errors(forged_errors) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~LateEchoAnswerer() {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    LateEchoAnswerer(const LateEchoAnswerer&) = delete;
    LateEchoAnswerer& operator=(const LateEchoAnswerer&) = delete;

    int Answered() const { return m_answered; }
    // Echo requests that reached the host so far.
    int Requests() const { return m_requests; }

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        sockaddr_in to;
        std::vector<std::uint8_t> reply;
    };

    void Send(const sockaddr_in& to, const std::vector<std::uint8_t>& icmp) const {
        ::sendto(m_socket, icmp.data(), icmp.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    void Serve() {
        std::vector<Pending> pending;
        size_t requests = 0;
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            auto wait = Milliseconds(10);  // how soon a stop is noticed
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->due <= now) {
                    Send(it->to, it->reply);
                    ++m_answered;
                    it = pending.erase(it);
                } else {
                    wait = std::min(wait, std::chrono::ceil<Milliseconds>(it->due - now));
                    ++it;
                }
            }
            pollfd ready{m_socket, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) continue;

            std::uint8_t packet[2048];
            sockaddr_in from{};
            socklen_t from_size = sizeof from;
            const ssize_t size = ::recvfrom(m_socket, packet, sizeof packet, MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&from), &from_size);
            if (size < 20) continue;
            const size_t header = static_cast<size_t>(packet[0] & 0x0F) * 4;
            if (static_cast<size_t>(size) < header + 8 || packet[header] != 8 || packet[header + 1] != 0) continue;

            if (m_forged_errors) {
                const std::vector<std::uint8_t> request(packet, packet + size);
                Send(from, TimeExceededQuoting(request, kElsewhere, false));
                Send(from, TimeExceededQuoting(request, 0, true));
            }
            std::vector<std::uint8_t> reply(packet + header, packet + size);
            reply[0] = 0;  // echo reply, same identifier, sequence and data
            if (m_corrupt && reply.size() > 8) {
                reply.back() ^= 0x01;
            }
            if (m_decoys) {
                for (size_t field : {size_t{6}, size_t{4}}) {  // sequence, then identifier
                    std::vector<std::uint8_t> decoy = reply;
                    decoy[field] ^= 0x80;
                    SetChecksum(decoy);
                    Send(from, decoy);
                }
            }
            SetChecksum(reply);
            ++m_requests;
            pending.push_back({std::chrono::steady_clock::now() + m_delays[requests++ % m_delays.size()], from, std::move(reply)});
        }
    }

    // A destination no lab host has (TEST-NET-1).
    static constexpr std::uint8_t kElsewhere[4] = {192, 0, 2, 1};

    // A time-exceeded message quoting `request` (a whole IPv4 datagram as received), its
    // quoted destination replaced by `destination` unless that is null, its sequence changed
    // when `other_sequence`.
    static std::vector<std::uint8_t> TimeExceededQuoting(const std::vector<std::uint8_t>& request,
                                                         const std::uint8_t* destination, bool other_sequence) {
        std::vector<std::uint8_t> quoted = request;
        const size_t header = static_cast<size_t>(quoted[0] & 0x0F) * 4;
        if (destination != nullptr) std::copy(destination, destination + 4, quoted.begin() + 16);
        if (other_sequence) quoted[header + 7] ^= 0x01;
        quoted[10] = quoted[11] = 0;
        std::vector<std::uint8_t> ip_header(quoted.begin(), quoted.begin() + static_cast<std::ptrdiff_t>(header));
        const std::uint16_t sum = InternetChecksum(ip_header);
        quoted[10] = static_cast<std::uint8_t>(sum >> 8);
        quoted[11] = static_cast<std::uint8_t>(sum & 0xFF);
        std::vector<std::uint8_t> error{11, 0, 0, 0, 0, 0, 0, 0};  // time exceeded in transit
        error.insert(error.end(), quoted.begin(), quoted.end());
        SetChecksum(error);
        return error;
    }

    int m_socket;
    std::vector<Milliseconds> m_delays;
    bool m_decoys;
    bool m_corrupt;
    bool m_forged_errors;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

}  // namespace corvane::lab
