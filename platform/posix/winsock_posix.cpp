// The Windows Sockets name functions on glibc. Results are copied out of glibc's
// structures into the program's own records, host entries into storage of the calling
// thread, so that a look-up on one thread never changes what another thread reads.

#include "platform/posix/posix_impl.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace sys::platform {

namespace {

constexpr int kSocketError = -1;
constexpr WORD kHighestVersion = 0x0202;  // 2.2, low byte major
constexpr std::size_t kHostNameBytes = 256;  // Windows Sockets' limit for a host name

std::atomic<int> g_startups{0};

bool Started() {
    return g_startups.load() > 0;
}

int ToNativeFamily(int family) {
    switch (family) {
    case wsa::kAfUnspec:
        return AF_UNSPEC;
    case wsa::kAfInet:
        return AF_INET;
    case wsa::kAfInet6:
        return AF_INET6;
    default:
        return -1;
    }
}

int FromNativeFamily(int family) {
    switch (family) {
    case AF_INET:
        return wsa::kAfInet;
    case AF_INET6:
        return wsa::kAfInet6;
    default:
        return family;
    }
}

DWORD FromGaiError(int error) {
    switch (error) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_MEMORY:
        return WSA_NOT_ENOUGH_MEMORY;
    case EAI_BADFLAGS:
        return WSAEINVAL;
    case EAI_SERVICE:
        return WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE:
        return WSAESOCKTNOSUPPORT;
    case EAI_OVERFLOW:
        return WSAEFAULT;
    case EAI_SYSTEM:
        return errno == ENOMEM ? WSA_NOT_ENOUGH_MEMORY : WSANO_RECOVERY;
    default:
        return WSANO_RECOVERY;
    }
}

DWORD FromHostError(int error) {
    switch (error) {
    case HOST_NOT_FOUND:
        return WSAHOST_NOT_FOUND;
    case TRY_AGAIN:
        return WSATRY_AGAIN;
    case NO_DATA:
        return WSANO_DATA;
    default:
        return WSANO_RECOVERY;
    }
}

// One entry of a result list, in a single allocation; the record comes first so the list
// can be walked and freed through ADDRINFOA pointers.
struct AddrInfoNode {
    ADDRINFOA info;
    union {
        SOCKADDR generic;
        SOCKADDR_IN v4;
        SOCKADDR_IN6 v6;
    } address;
    char* canonName;
};

AddrInfoNode* CopyEntry(const addrinfo& entry) {
    auto* node = new AddrInfoNode{};
    node->info.ai_flags = entry.ai_flags;
    node->info.ai_family = FromNativeFamily(entry.ai_family);
    node->info.ai_socktype = entry.ai_socktype == SOCK_STREAM ? wsa::kSockStream : entry.ai_socktype;
    node->info.ai_protocol = entry.ai_protocol;
    if (entry.ai_addr && entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry.ai_addr);
        node->address.v4.sin_family = wsa::kAfInet;
        node->address.v4.sin_port = in->sin_port;
        std::memcpy(&node->address.v4.sin_addr, &in->sin_addr, 4);
        node->info.ai_addrlen = sizeof(SOCKADDR_IN);
    } else if (entry.ai_addr && entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry.ai_addr);
        node->address.v6.sin6_family = wsa::kAfInet6;
        node->address.v6.sin6_port = in6->sin6_port;
        node->address.v6.sin6_flowinfo = in6->sin6_flowinfo;
        std::memcpy(&node->address.v6.sin6_addr, &in6->sin6_addr, 16);
        node->address.v6.sin6_scope_id = in6->sin6_scope_id;
        node->info.ai_addrlen = sizeof(SOCKADDR_IN6);
    } else {
        node->address.generic.sa_family = static_cast<WORD>(FromNativeFamily(entry.ai_family));
        node->info.ai_addrlen = sizeof(SOCKADDR);
    }
    node->info.ai_addr = &node->address.generic;
    if (entry.ai_canonname) {
        const std::size_t length = std::strlen(entry.ai_canonname);
        node->canonName = new char[length + 1];
        std::memcpy(node->canonName, entry.ai_canonname, length + 1);
        node->info.ai_canonname = node->canonName;
    }
    return node;
}

void FreeList(ADDRINFOA* list) {
    while (list) {
        auto* node = reinterpret_cast<AddrInfoNode*>(list);
        list = list->ai_next;
        delete[] node->canonName;
        delete node;
    }
}

// The host entry of the calling thread: valid until the thread's next look-up.
struct HostEntryStorage {
    HOSTENT entry{};
    std::string name;
    std::vector<std::string> aliases;
    std::vector<char*> aliasPointers;
    std::vector<std::string> addresses;
    std::vector<char*> addressPointers;

    HOSTENT* Fill(const hostent& source) {
        name = source.h_name ? source.h_name : "";
        aliases.clear();
        for (char** alias = source.h_aliases; alias && *alias; ++alias) {
            aliases.emplace_back(*alias);
        }
        addresses.clear();
        const std::size_t length = source.h_length > 0 ? static_cast<std::size_t>(source.h_length) : 0;
        for (char** address = source.h_addr_list; address && *address; ++address) {
            addresses.emplace_back(*address, length);
        }
        aliasPointers.clear();
        for (auto& alias : aliases) {
            aliasPointers.push_back(alias.data());
        }
        aliasPointers.push_back(nullptr);
        addressPointers.clear();
        for (auto& address : addresses) {
            addressPointers.push_back(address.data());
        }
        addressPointers.push_back(nullptr);
        entry.h_name = name.data();
        entry.h_aliases = aliasPointers.data();
        entry.h_addrtype = static_cast<short>(FromNativeFamily(source.h_addrtype));
        entry.h_length = static_cast<short>(source.h_length);
        entry.h_addr_list = addressPointers.data();
        return &entry;
    }
};

thread_local HostEntryStorage t_hostEntry;

// Runs a reentrant glibc host look-up with a buffer that grows until it fits.
template <typename Lookup>
HOSTENT* HostLookup(Lookup lookup) {
    std::vector<char> buffer(1024);
    hostent result{};
    hostent* found = nullptr;
    int hostError = 0;
    for (;;) {
        const int rc = lookup(&result, buffer.data(), buffer.size(), &found, &hostError);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr) {
            SetLastError(rc == ERANGE ? WSA_NOT_ENOUGH_MEMORY : FromHostError(hostError));
            return nullptr;
        }
        return t_hostEntry.Fill(*found);
    }
}

// The machine's own name as gethostname gives it; empty when there is none.
std::string MachineName() {
    char own[kHostNameBytes] = {};
    if (::gethostname(own, sizeof own - 1) != 0) {
        return {};
    }
    return own;
}

// Host names compare without regard to ASCII case, and the absolute form with one
// trailing dot is the same name.
bool SameHostName(std::string_view asked, std::string_view own) {
    if (asked.size() > 1 && asked.back() == '.') {
        asked.remove_suffix(1);
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return !own.empty() && asked.size() == own.size()
           && std::equal(asked.begin(), asked.end(), own.begin(),
                         [&](char a, char b) { return lower(a) == lower(b); });
}

bool IsLoopback(in_addr address) {
    return (ntohl(address.s_addr) >> 24) == 127;
}

// The machine's own name resolves as Windows resolves it, to the IPv4 addresses of the
// network adapters, not to what the hosts file or a name server says about the name (a
// hosts file commonly maps it to 127.0.1.1 or to nothing). Every IPv4 address of an
// interface that is up counts, in the kernel's order and each once; loopback addresses
// only when there is no other, as Windows falls back to its loopback address. systemd's
// resolver of the machine's own name (nss-myhostname) answers the same way.
HOSTENT* OwnHostEntry(const std::string& ownName) {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        SetLastError(errno == ENOMEM ? WSA_NOT_ENOUGH_MEMORY : WSANO_RECOVERY);
        return nullptr;
    }
    std::vector<in_addr> adapters;
    std::vector<in_addr> loopback;
    for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        in_addr address;
        std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, sizeof address);
        auto& list = IsLoopback(address) ? loopback : adapters;
        const bool seen = std::any_of(list.begin(), list.end(),
                                      [&](const in_addr& other) { return other.s_addr == address.s_addr; });
        if (!seen) {
            list.push_back(address);
        }
    }
    ::freeifaddrs(interfaces);
    std::vector<in_addr>& addresses = adapters.empty() ? loopback : adapters;
    if (addresses.empty()) {
        SetLastError(WSANO_DATA);
        return nullptr;
    }
    std::vector<char*> addressPointers;
    for (auto& address : addresses) {
        addressPointers.push_back(reinterpret_cast<char*>(&address));
    }
    addressPointers.push_back(nullptr);
    char* noAliases[] = {nullptr};
    hostent native{};
    native.h_name = const_cast<char*>(ownName.c_str());
    native.h_aliases = noAliases;
    native.h_addrtype = AF_INET;
    native.h_length = sizeof(in_addr);
    native.h_addr_list = addressPointers.data();
    return t_hostEntry.Fill(native);
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
    const int major = versionRequested & 0xFF;
    const int minor = versionRequested >> 8;
    if (data == nullptr) {
        return static_cast<int>(WSAEFAULT);
    }
    data->wHighVersion = kHighestVersion;
    if (major < 1 || (major == 1 && minor < 1)) {
        data->wVersion = kHighestVersion;
        return static_cast<int>(WSAVERNOTSUPPORTED);
    }
    const bool aboveHighest = major > 2 || (major == 2 && minor > 2);
    data->wVersion = aboveHighest ? kHighestVersion : versionRequested;
    ++g_startups;
    return 0;
}

int WSACleanup() {
    int current = g_startups.load();
    while (current > 0) {
        if (g_startups.compare_exchange_weak(current, current - 1)) {
            return 0;
        }
    }
    SetLastError(WSANOTINITIALISED);
    return kSocketError;
}

int getaddrinfo(const char* nodeName, const char* serviceName, const ADDRINFOA* hints, ADDRINFOA** result) {
    if (result == nullptr) {
        SetLastError(WSAEINVAL);
        return static_cast<int>(WSAEINVAL);
    }
    *result = nullptr;
    if (!Started()) {
        SetLastError(WSANOTINITIALISED);
        return static_cast<int>(WSANOTINITIALISED);
    }
    addrinfo nativeHints{};
    if (hints) {
        nativeHints.ai_family = ToNativeFamily(hints->ai_family);
        if (nativeHints.ai_family < 0) {
            SetLastError(WSAEAFNOSUPPORT);
            return static_cast<int>(WSAEAFNOSUPPORT);
        }
        constexpr int kPassive = 0x1;
        constexpr int kNumericHost = 0x4;
        if ((hints->ai_flags & ~(kPassive | wsa::kAiCanonName | kNumericHost)) != 0) {
            SetLastError(WSAEINVAL);
            return static_cast<int>(WSAEINVAL);
        }
        nativeHints.ai_flags = ((hints->ai_flags & kPassive) ? AI_PASSIVE : 0)
                               | ((hints->ai_flags & wsa::kAiCanonName) ? AI_CANONNAME : 0)
                               | ((hints->ai_flags & kNumericHost) ? AI_NUMERICHOST : 0);
        nativeHints.ai_socktype = hints->ai_socktype == wsa::kSockStream ? SOCK_STREAM : hints->ai_socktype;
        nativeHints.ai_protocol = hints->ai_protocol;
    }
    addrinfo* nativeList = nullptr;
    const int rc = ::getaddrinfo(nodeName, serviceName, hints ? &nativeHints : nullptr, &nativeList);
    if (rc != 0) {
        const DWORD code = FromGaiError(rc);
        SetLastError(code);
        return static_cast<int>(code);
    }
    ADDRINFOA* head = nullptr;
    ADDRINFOA** tail = &head;
    for (const addrinfo* entry = nativeList; entry; entry = entry->ai_next) {
        AddrInfoNode* node = CopyEntry(*entry);
        *tail = &node->info;
        tail = &node->info.ai_next;
    }
    ::freeaddrinfo(nativeList);
    *result = head;
    return 0;
}

void freeaddrinfo(ADDRINFOA* list) {
    FreeList(list);
}

HOSTENT* gethostbyname(const char* name) {
    if (!Started()) {
        SetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    if (name == nullptr) {
        // No text is no host: there is nothing to look up.
        SetLastError(WSAHOST_NOT_FOUND);
        return nullptr;
    }
    if (const std::string own = MachineName(); SameHostName(name, own)) {
        return OwnHostEntry(own);
    }
    return HostLookup([name](hostent* result, char* buffer, std::size_t size, hostent** found, int* error) {
        return ::gethostbyname_r(name, result, buffer, size, found, error);
    });
}

HOSTENT* gethostbyaddr(const char* addr, int len, int type) {
    if (!Started()) {
        SetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    if (addr == nullptr) {
        SetLastError(WSAEFAULT);
        return nullptr;
    }
    int nativeType = ToNativeFamily(type);
    if (nativeType != AF_INET && nativeType != AF_INET6) {
        SetLastError(WSAEAFNOSUPPORT);
        return nullptr;
    }
    if ((nativeType == AF_INET && len != 4) || (nativeType == AF_INET6 && len != 16)) {
        SetLastError(WSAEFAULT);
        return nullptr;
    }
    return HostLookup([&](hostent* result, char* buffer, std::size_t size, hostent** found, int* error) {
        return ::gethostbyaddr_r(addr, static_cast<socklen_t>(len), nativeType, result, buffer, size, found,
                                 error);
    });
}

int gethostname(char* name, int nameLength) {
    if (!Started()) {
        SetLastError(WSANOTINITIALISED);
        return kSocketError;
    }
    if (name == nullptr || nameLength <= 0) {
        SetLastError(WSAEFAULT);
        return kSocketError;
    }
    if (::gethostname(name, static_cast<std::size_t>(nameLength)) != 0
        || std::memchr(name, '\0', static_cast<std::size_t>(nameLength)) == nullptr) {
        SetLastError(WSAEFAULT);
        return kSocketError;
    }
    return 0;
}

// inet_aton's forms ("a.b.c.d", "a.b.c", "a.b", "a", decimal, octal or hex parts); anything
// else, the limited broadcast address included, is INADDR_NONE.
std::uint32_t inet_addr(const char* text) {
    in_addr address{};
    if (text == nullptr || ::inet_aton(text, &address) == 0) {
        return wsa::kInaddrNone;
    }
    return address.s_addr;
}

}  // namespace sys::platform
