#include "tests/support/fake_resolver.h"

#include <cstring>
#include <mutex>

#include "platform/posix/posix_impl.h"
#include "sys/errors.h"
#include "sys/winsock_constants.h"

namespace corvane::testing {

namespace {

struct State {
    std::mutex mutex;
    std::map<std::string, std::vector<sys::DWORD>> hosts;
    std::map<sys::DWORD, std::string> reverse;
    std::string hostName = "testhost";
    bool hostNameFails = false;
    std::vector<std::string> inetAddrCalls;
    std::vector<std::string> hostByNameCalls;
    int hostByAddrCalls = 0;
};

State& TheState() {
    static State state;
    return state;
}

// Per-thread storage for the entries handed out, as the real functions keep them.
struct EntryStorage {
    sys::HOSTENT entry{};
    std::string name;
    std::vector<sys::DWORD> addresses;
    std::vector<char*> list;
    char* noAliases[1] = {nullptr};
};
thread_local EntryStorage t_entry;

sys::HOSTENT* Fill(const std::string& name, const std::vector<sys::DWORD>& addresses) {
    t_entry.name = name;
    t_entry.addresses = addresses;
    t_entry.list.clear();
    for (auto& address : t_entry.addresses) {
        t_entry.list.push_back(reinterpret_cast<char*>(&address));
    }
    t_entry.list.push_back(nullptr);
    t_entry.entry.h_name = t_entry.name.data();
    t_entry.entry.h_aliases = t_entry.noAliases;
    t_entry.entry.h_addrtype = sys::AF_INET;
    t_entry.entry.h_length = 4;
    t_entry.entry.h_addr_list = t_entry.list.data();
    return &t_entry.entry;
}

std::uint32_t LoggedInetAddr(const char* text) {
    {
        std::lock_guard lock(TheState().mutex);
        TheState().inetAddrCalls.push_back(text ? text : "<null>");
    }
    return sys::posix::inet_addr(text);
}

sys::HOSTENT* ScriptedHostByName(const char* name) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.hostByNameCalls.push_back(name ? name : "<null>");
    auto it = name ? state.hosts.find(name) : state.hosts.end();
    if (it == state.hosts.end()) {
        sys::SetLastError(sys::WSAHOST_NOT_FOUND);
        return nullptr;
    }
    return Fill(it->first, it->second);
}

sys::HOSTENT* ScriptedHostByAddr(const char* address, int length, int type) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    ++state.hostByAddrCalls;
    if (length != 4 || type != sys::AF_INET) {
        sys::SetLastError(sys::WSAEFAULT);
        return nullptr;
    }
    sys::DWORD key;
    std::memcpy(&key, address, 4);
    auto it = state.reverse.find(key);
    if (it == state.reverse.end()) {
        sys::SetLastError(sys::WSANO_DATA);
        return nullptr;
    }
    return Fill(it->second, {key});
}

int ScriptedHostName(char* name, int length) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.hostNameFails || static_cast<int>(state.hostName.size()) >= length) {
        sys::SetLastError(sys::WSAEFAULT);
        return -1;
    }
    std::memcpy(name, state.hostName.c_str(), state.hostName.size() + 1);
    return 0;
}

}  // namespace

FakeResolver::FakeResolver() {
    State& state = TheState();
    {
        std::lock_guard lock(state.mutex);
        state.hosts.clear();
        state.reverse.clear();
        state.hostName = "testhost";
        state.hostNameFails = false;
        state.inetAddrCalls.clear();
        state.hostByNameCalls.clear();
        state.hostByAddrCalls = 0;
    }
    auto replace = [&](const char* entry, sys::FARPROC function) {
        m_overrides.push_back(std::make_unique<ScopedEntryOverride>(sys::kSocketModule, entry, function));
    };
    replace("inet_addr", sys::AsFarProc(&LoggedInetAddr));
    replace("gethostbyname", sys::AsFarProc(&ScriptedHostByName));
    replace("gethostbyaddr", sys::AsFarProc(&ScriptedHostByAddr));
    replace("gethostname", sys::AsFarProc(&ScriptedHostName));
}

FakeResolver::~FakeResolver() = default;

void FakeResolver::AddHost(const std::string& name, const std::vector<std::string>& addresses) {
    std::vector<sys::DWORD> values;
    for (const auto& address : addresses) {
        values.push_back(Address(address));
    }
    std::lock_guard lock(TheState().mutex);
    TheState().hosts[name] = values;
}

void FakeResolver::AddReverse(const std::string& address, const std::string& name) {
    std::lock_guard lock(TheState().mutex);
    TheState().reverse[Address(address)] = name;
}

void FakeResolver::SetHostName(const std::string& name, bool fails) {
    std::lock_guard lock(TheState().mutex);
    TheState().hostName = name;
    TheState().hostNameFails = fails;
}

std::vector<std::string> FakeResolver::InetAddrCalls() const {
    std::lock_guard lock(TheState().mutex);
    return TheState().inetAddrCalls;
}

std::vector<std::string> FakeResolver::HostByNameCalls() const {
    std::lock_guard lock(TheState().mutex);
    return TheState().hostByNameCalls;
}

int FakeResolver::HostByAddrCalls() const {
    std::lock_guard lock(TheState().mutex);
    return TheState().hostByAddrCalls;
}

sys::DWORD FakeResolver::Address(const std::string& dotted) {
    return sys::posix::inet_addr(dotted.c_str());
}

}  // namespace corvane::testing
