#include "platform/posix/dns/resolv_conf.h"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

namespace sys::platform::dns {

namespace {

// A resolver configuration is small; reading is bounded so a strange file cannot make
// the query stage slow.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

bool IsAddressLiteral(const std::string& text) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::string ReadBounded(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    std::string text(kMaxFileBytes, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

}  // namespace

std::vector<std::string> ParseNameservers(std::string_view text) {
    std::vector<std::string> servers;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line) && servers.size() < kMaxServers) {
        std::istringstream words(line);
        std::string keyword;
        std::string address;
        if (!(words >> keyword) || keyword != "nameserver" || !(words >> address)) {
            continue;
        }
        // A link-local IPv6 server may carry its interface as "%eth0": keep the address only
        // when it is a plain literal, since the query is given addresses, not scopes.
        if (IsAddressLiteral(address)) {
            servers.push_back(address);
        }
    }
    return servers;
}

bool IsLocalCachingStub(std::string_view address) {
    return address == "127.0.0.53" || address == "127.0.0.54";
}

std::vector<std::string> DirectServers(const std::string& resolvConfPath, const std::string& stubUpstreamPath) {
    std::vector<std::string> configured = ParseNameservers(ReadBounded(resolvConfPath));
    std::vector<std::string> servers;
    bool upstreamAdded = false;
    for (const auto& server : configured) {
        if (!IsLocalCachingStub(server)) {
            servers.push_back(server);
            continue;
        }
        if (upstreamAdded) {
            continue;
        }
        upstreamAdded = true;
        std::vector<std::string> upstream = ParseNameservers(ReadBounded(stubUpstreamPath));
        bool usable = false;
        for (const auto& candidate : upstream) {
            if (!IsLocalCachingStub(candidate)) {
                servers.push_back(candidate);
                usable = true;
            }
        }
        // Without a readable upstream list the stub is still better than no answer.
        if (!usable) {
            servers.push_back(server);
        }
    }
    return servers;
}

}  // namespace sys::platform::dns
