#include "tests/support/fake_resolver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/module_table.h"
#include "sys/winsock_constants.h"

namespace corvane::testing {

namespace {

struct AddressList {
    std::vector<sys::ADDRINFOA> entries;
    std::vector<sys::SOCKADDR_IN6> addresses;
    std::vector<std::string> canonicalNames;
};

struct RecordList {
    std::vector<sys::DNS_RECORD> records;
    std::vector<std::u16string> targets;
};

struct State {
    std::mutex mutex;
    // getaddrinfo
    std::vector<FakeResolver::AddressEntry> entries;
    int addrInfoError = 0;
    std::function<void()> onLookup;
    std::function<void(sys::DWORD)> onReverseLookup;
    std::vector<std::string> lookups;
    std::vector<sys::ADDRINFOA> hints;
    std::map<const sys::ADDRINFOA*, std::unique_ptr<AddressList>> addressLists;
    int addressListsOut = 0;
    int addressListsFreed = 0;
    // legacy resolvers
    std::map<std::string, std::vector<sys::DWORD>> hosts;
    std::map<sys::DWORD, std::string> reverse;
    std::string hostName;
    bool hostNameFails = false;
    std::vector<std::string> inetAddrCalls;
    std::vector<std::string> hostByNameCalls;
    int hostByAddrCalls = 0;
    // DNS client
    sys::DNS_STATUS dnsStatus = 0;
    std::vector<FakeResolver::DnsRecord> dnsRecords;
    std::vector<FakeResolver::DnsQuery> dnsQueries;
    std::map<const sys::DNS_RECORD*, std::unique_ptr<RecordList>> recordLists;
    int recordListsOut = 0;
    int recordListsFreed = 0;
    // counter and version
    std::int64_t frequency = 0;
    std::deque<std::int64_t> counts;
    std::int64_t lastCount = 0;
    sys::DWORD majorVersion = 0;

    // Back to the defaults; the caller holds the lock. Lists still out are dropped: a
    // caller that frees one later ends the process, as it should.
    void Reset() {
        entries.clear();
        addrInfoError = static_cast<int>(sys::WSAHOST_NOT_FOUND);
        onLookup = nullptr;
        onReverseLookup = nullptr;
        lookups.clear();
        hints.clear();
        addressLists.clear();
        addressListsOut = 0;
        addressListsFreed = 0;
        hosts.clear();
        reverse.clear();
        hostName = "testhost";
        hostNameFails = false;
        inetAddrCalls.clear();
        hostByNameCalls.clear();
        hostByAddrCalls = 0;
        dnsStatus = static_cast<sys::DNS_STATUS>(sys::DNS_ERROR_RCODE_NAME_ERROR);
        dnsRecords.clear();
        dnsQueries.clear();
        recordLists.clear();
        recordListsOut = 0;
        recordListsFreed = 0;
        frequency = 10'000'000;
        counts.clear();
        lastCount = 0;
        majorVersion = 10;
    }
};

State& TheState() {
    static State state;
    return state;
}

[[noreturn]] void BadFree(const char* what) {
    std::fprintf(stderr, "FakeResolver: %s was freed but is not out (freed twice, or never handed out)\n", what);
    std::abort();
}

// --- getaddrinfo ---------------------------------------------------------------------------

int ScriptedGetAddrInfo(const char* node, const char*, const sys::ADDRINFOA* hints, sys::ADDRINFOA** result) {
    std::function<void()> hook;
    {
        std::lock_guard lock(TheState().mutex);
        hook = TheState().onLookup;
    }
    if (hook) {
        hook();
    }
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.lookups.push_back(node ? node : "<null>");
    sys::ADDRINFOA logged{};
    if (hints) {
        logged = *hints;
        logged.ai_canonname = nullptr;
        logged.ai_addr = nullptr;
        logged.ai_next = nullptr;
    } else {
        logged.ai_family = -1;
    }
    state.hints.push_back(logged);
    *result = nullptr;
    if (state.addrInfoError != 0) {
        sys::SetLastError(static_cast<sys::DWORD>(state.addrInfoError));
        return state.addrInfoError;
    }
    if (state.entries.empty()) {
        return 0;
    }
    const std::size_t n = state.entries.size();
    auto list = std::make_unique<AddressList>();
    list->entries.resize(n);
    list->addresses.resize(n);
    list->canonicalNames.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const FakeResolver::AddressEntry& scripted = state.entries[i];
        sys::SOCKADDR_IN6& storage = list->addresses[i];
        storage = sys::SOCKADDR_IN6{};
        if (scripted.family == sys::wsa::kAfInet) {
            auto* in = reinterpret_cast<sys::SOCKADDR_IN*>(&storage);
            in->sin_family = static_cast<sys::WORD>(sys::wsa::kAfInet);
            std::memcpy(&in->sin_addr, scripted.bytes.data(), 4);
        } else {
            storage.sin6_family = static_cast<sys::WORD>(scripted.family);
            std::memcpy(&storage.sin6_addr, scripted.bytes.data(), 16);
        }
        sys::ADDRINFOA& entry = list->entries[i];
        entry = sys::ADDRINFOA{};
        entry.ai_family = scripted.family;
        entry.ai_addr = reinterpret_cast<sys::SOCKADDR*>(&storage);
        if (scripted.canonicalName) {
            list->canonicalNames[i] = *scripted.canonicalName;
            entry.ai_canonname = list->canonicalNames[i].data();
        }
        entry.ai_next = i + 1 < n ? &list->entries[i + 1] : nullptr;
    }
    *result = list->entries.data();
    state.addressLists[*result] = std::move(list);
    ++state.addressListsOut;
    return 0;
}

void ScriptedFreeAddrInfo(sys::ADDRINFOA* list) {
    std::lock_guard lock(TheState().mutex);
    if (TheState().addressLists.erase(list) == 0) {
        BadFree("an address list");
    }
    ++TheState().addressListsFreed;
}

// --- The legacy resolvers ------------------------------------------------------------------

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

// The platform's own inet_addr, taken from the module table before any fake stands in
// for it: the fake logs the calls and leaves the parsing to it.
std::uint32_t RealInetAddr(const char* text) {
    static const auto real =
        reinterpret_cast<decltype(&sys::inet_addr)>(sys::SystemEntry(sys::kSocketModule, "inet_addr"));
    return real(text);
}

std::uint32_t LoggedInetAddr(const char* text) {
    {
        std::lock_guard lock(TheState().mutex);
        TheState().inetAddrCalls.push_back(text ? text : "<null>");
    }
    return RealInetAddr(text);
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
    std::function<void(sys::DWORD)> hook;
    {
        std::lock_guard lock(state.mutex);
        hook = state.onReverseLookup;
    }
    if (hook && length == 4) {
        sys::DWORD asked;
        std::memcpy(&asked, address, 4);
        hook(asked);
    }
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

// --- The DNS client library ----------------------------------------------------------------

sys::DNS_STATUS ScriptedDnsQuery(sys::LPCWSTR name, sys::WORD type, sys::DWORD options, void*,
                                 sys::DNS_RECORD** results, void*) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.dnsQueries.push_back({name ? name : u"<null>", type, options});
    *results = nullptr;
    if (state.dnsRecords.empty()) {
        return state.dnsStatus;
    }
    const std::size_t n = state.dnsRecords.size();
    auto list = std::make_unique<RecordList>();
    list->records.resize(n);
    list->targets.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const FakeResolver::DnsRecord& scripted = state.dnsRecords[i];
        sys::DNS_RECORD& record = list->records[i];
        record = sys::DNS_RECORD{};
        record.wType = scripted.type;
        record.pNext = i + 1 < n ? &list->records[i + 1] : nullptr;
        if (scripted.type == sys::DNS_TYPE_A) {
            record.Data.A.IpAddress = scripted.address;
        } else if (scripted.type == sys::DNS_TYPE_CNAME && scripted.target) {
            record.Data.CNAME.pNameHost = list->targets.emplace_back(*scripted.target).data();
        }
    }
    *results = list->records.data();
    state.recordLists[*results] = std::move(list);
    ++state.recordListsOut;
    return state.dnsStatus;
}

void ScriptedDnsFree(sys::DNS_RECORD* list, sys::DNS_FREE_TYPE) {
    std::lock_guard lock(TheState().mutex);
    if (TheState().recordLists.erase(list) == 0) {
        BadFree("a DNS record list");
    }
    ++TheState().recordListsFreed;
}

// --- The counter and the system version ----------------------------------------------------

sys::BOOL ScriptedFrequency(sys::LARGE_INTEGER* value) {
    std::lock_guard lock(TheState().mutex);
    value->QuadPart = TheState().frequency;
    return sys::TRUE;
}

sys::BOOL ScriptedCounter(sys::LARGE_INTEGER* value) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (!state.counts.empty()) {
        state.lastCount = state.counts.front();
        state.counts.pop_front();
    }
    value->QuadPart = state.lastCount;
    return sys::TRUE;
}

sys::BOOL ScriptedVersion(sys::OSVERSIONINFOW* info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(sys::OSVERSIONINFOW)) {
        sys::SetLastError(sys::ERROR_INSUFFICIENT_BUFFER);
        return sys::FALSE;
    }
    std::lock_guard lock(TheState().mutex);
    info->dwMajorVersion = TheState().majorVersion;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 0;
    info->dwPlatformId = sys::VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = u'\0';
    return sys::TRUE;
}

template <typename T>
T Locked(const std::function<T(State&)>& read) {
    std::lock_guard lock(TheState().mutex);
    return read(TheState());
}

}  // namespace

FakeResolver::FakeResolver() {
    {
        std::lock_guard lock(TheState().mutex);
        TheState().Reset();
    }
    RealInetAddr("");  // taken now, while the module table still has the real one
    auto replace = [&](const char16_t* module, const char* entry, sys::FARPROC function) {
        m_overrides.push_back(std::make_unique<ScopedEntryOverride>(module, entry, function));
    };
    replace(sys::kSocketModule, "getaddrinfo", sys::AsFarProc(&ScriptedGetAddrInfo));
    replace(sys::kSocketModule, "freeaddrinfo", sys::AsFarProc(&ScriptedFreeAddrInfo));
    replace(sys::kSocketModule, "inet_addr", sys::AsFarProc(&LoggedInetAddr));
    replace(sys::kSocketModule, "gethostbyname", sys::AsFarProc(&ScriptedHostByName));
    replace(sys::kSocketModule, "gethostbyaddr", sys::AsFarProc(&ScriptedHostByAddr));
    replace(sys::kSocketModule, "gethostname", sys::AsFarProc(&ScriptedHostName));
    replace(sys::kKernelModule, "QueryPerformanceFrequency", sys::AsFarProc(&ScriptedFrequency));
    replace(sys::kKernelModule, "QueryPerformanceCounter", sys::AsFarProc(&ScriptedCounter));
    replace(sys::kKernelModule, "GetVersionExW", sys::AsFarProc(&ScriptedVersion));
    SetDnsLibrary(DnsLibrary::Complete);
}

FakeResolver::~FakeResolver() {
    m_noDnsApi.reset();
    m_dnsApi.reset();
    while (!m_overrides.empty()) {
        m_overrides.pop_back();
    }
    // A hook may refer to a test's locals; nothing of this fake reaches the next one.
    std::lock_guard lock(TheState().mutex);
    TheState().Reset();
}

FakeResolver::AddressEntry FakeResolver::V4(const std::string& dotted) {
    AddressEntry entry;
    entry.family = sys::wsa::kAfInet;
    const sys::DWORD value = Address(dotted);
    std::memcpy(entry.bytes.data(), &value, 4);
    return entry;
}

FakeResolver::AddressEntry FakeResolver::V6(const std::array<std::uint8_t, 16>& bytes) {
    AddressEntry entry;
    entry.family = sys::wsa::kAfInet6;
    entry.bytes = bytes;
    return entry;
}

FakeResolver::AddressEntry FakeResolver::V6Loopback() {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = 1;
    return V6(bytes);
}

void FakeResolver::ScriptAddresses(std::vector<AddressEntry> entries, int error) {
    std::lock_guard lock(TheState().mutex);
    TheState().entries = std::move(entries);
    TheState().addrInfoError = error;
}

void FakeResolver::OnLookup(std::function<void()> hook) {
    std::lock_guard lock(TheState().mutex);
    TheState().onLookup = std::move(hook);
}

void FakeResolver::OnReverseLookup(std::function<void(sys::DWORD)> hook) {
    std::lock_guard lock(TheState().mutex);
    TheState().onReverseLookup = std::move(hook);
}

std::vector<std::string> FakeResolver::Lookups() const {
    return Locked<std::vector<std::string>>([](State& state) { return state.lookups; });
}

std::vector<sys::ADDRINFOA> FakeResolver::LookupHints() const {
    return Locked<std::vector<sys::ADDRINFOA>>([](State& state) { return state.hints; });
}

std::vector<int> FakeResolver::HintFamilies() const {
    std::vector<int> families;
    for (const sys::ADDRINFOA& hints : LookupHints()) {
        families.push_back(hints.ai_family);
    }
    return families;
}

int FakeResolver::AddressListsOut() const {
    return Locked<int>([](State& state) { return state.addressListsOut; });
}

int FakeResolver::AddressListsFreed() const {
    return Locked<int>([](State& state) { return state.addressListsFreed; });
}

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
    return Locked<std::vector<std::string>>([](State& state) { return state.inetAddrCalls; });
}

std::vector<std::string> FakeResolver::HostByNameCalls() const {
    return Locked<std::vector<std::string>>([](State& state) { return state.hostByNameCalls; });
}

int FakeResolver::HostByAddrCalls() const {
    return Locked<int>([](State& state) { return state.hostByAddrCalls; });
}

sys::DWORD FakeResolver::Address(const std::string& dotted) {
    return RealInetAddr(dotted.c_str());
}

FakeResolver::DnsRecord FakeResolver::ARecord(const std::string& dotted) {
    DnsRecord record;
    record.type = sys::DNS_TYPE_A;
    record.address = Address(dotted);
    return record;
}

FakeResolver::DnsRecord FakeResolver::CnameRecord(const std::u16string& target) {
    DnsRecord record;
    record.type = sys::DNS_TYPE_CNAME;
    record.target = target;
    return record;
}

void FakeResolver::ScriptDnsAnswer(sys::DNS_STATUS status, std::vector<DnsRecord> records) {
    std::lock_guard lock(TheState().mutex);
    TheState().dnsStatus = status;
    TheState().dnsRecords = std::move(records);
}

void FakeResolver::ScriptDnsRecords(const std::vector<std::string>& dotted) {
    std::vector<DnsRecord> records;
    for (const auto& address : dotted) {
        records.push_back(ARecord(address));
    }
    const auto status = records.empty() ? static_cast<sys::DNS_STATUS>(sys::DNS_ERROR_RCODE_NAME_ERROR) : 0;
    ScriptDnsAnswer(status, std::move(records));
}

std::vector<FakeResolver::DnsQuery> FakeResolver::DnsQueries() const {
    return Locked<std::vector<DnsQuery>>([](State& state) { return state.dnsQueries; });
}

int FakeResolver::RecordListsOut() const {
    return Locked<int>([](State& state) { return state.recordListsOut; });
}

int FakeResolver::RecordListsFreed() const {
    return Locked<int>([](State& state) { return state.recordListsFreed; });
}

void FakeResolver::SetDnsLibrary(DnsLibrary library) {
    m_noDnsApi.reset();
    m_dnsApi.reset();
    switch (library) {
    case DnsLibrary::Complete:
        m_dnsApi.emplace(sys::kDnsApiModule,
                         sys::ModuleEntries{{"DnsQuery_W", sys::AsFarProc(&ScriptedDnsQuery)},
                                            {"DnsRecordListFree", sys::AsFarProc(&ScriptedDnsFree)}});
        break;
    case DnsLibrary::WithoutFree:
        m_dnsApi.emplace(sys::kDnsApiModule, sys::ModuleEntries{{"DnsQuery_W", sys::AsFarProc(&ScriptedDnsQuery)}});
        break;
    case DnsLibrary::Missing:
        m_noDnsApi.emplace(sys::kDnsApiModule);
        break;
    }
}

int FakeResolver::DnsLibraryLoads() const {
    return m_dnsApi ? m_dnsApi->LoadCount() : 0;
}

int FakeResolver::DnsLibraryFrees() const {
    return m_dnsApi ? m_dnsApi->FreeCount() : 0;
}

void FakeResolver::ScriptCounter(std::int64_t frequency, std::vector<std::int64_t> counts) {
    std::lock_guard lock(TheState().mutex);
    TheState().frequency = frequency;
    TheState().counts.assign(counts.begin(), counts.end());
    TheState().lastCount = 0;
}

void FakeResolver::SetMajorVersion(sys::DWORD major) {
    std::lock_guard lock(TheState().mutex);
    TheState().majorVersion = major;
}

}  // namespace corvane::testing
