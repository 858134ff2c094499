#pragma once

// Sees the ICMP echo requests that reach a lab host and go no further, so a test can wait
// for the moment a pinger or a tracer has sent the echo it is now waiting on, and count
// how many it sent. It only looks: the host's kernel and any answerer go on as before.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tests/lab/lab_network.h"

namespace corvane::lab {

class EchoRequestWatcher {
public:
    // Counts the echo requests that arrive at the host of namespace `ns` addressed to
    // `address`, and those whose time to live runs out at the host: a tracer's probe for
    // the host's hop, which a router receives with one hop left.
    EchoRequestWatcher(const std::string& ns, const std::string& address);
    ~EchoRequestWatcher();
    EchoRequestWatcher(const EchoRequestWatcher&) = delete;
    EchoRequestWatcher& operator=(const EchoRequestWatcher&) = delete;

    int Count() const;
    // Waits until `count` requests have arrived; false when `limit` passed first.
    bool WaitForCount(int count, Milliseconds limit) const;

private:
    void Watch();

    int m_socket = -1;
    std::uint32_t m_address = 0;  // network byte order
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    int m_count = 0;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace corvane::lab
