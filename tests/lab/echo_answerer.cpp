#include "tests/lab/echo_answerer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::lab {

std::uint16_t InternetChecksum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8) | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void SetChecksum(std::vector<std::uint8_t>& icmp) {
    icmp[2] = icmp[3] = 0;
    const std::uint16_t sum = InternetChecksum(icmp);
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum & 0xFF);
}

// A raw ICMP socket of the host's namespace. Only the calling thread enters a network
// namespace, so a short-lived thread does, and the socket stays in it after the thread.
int RawIcmpSocketIn(const std::string& ns) {
    int fd = -1;
    std::string failure;
    std::thread([&] {
        int ns_fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns_fd < 0 || ::setns(ns_fd, CLONE_NEWNET) != 0) {
            failure = "cannot enter " + ns + ": " + std::strerror(errno);
        } else if ((fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) < 0) {
            failure = "raw ICMP socket in " + ns + ": " + std::strerror(errno);
        }
        if (ns_fd >= 0) ::close(ns_fd);
    }).join();
    if (fd < 0) throw LabError(failure);
    return fd;
}

}  // namespace corvane::lab
