#pragma once

// Everything that name resolution reaches, scripted: the system resolver (getaddrinfo),
// the legacy resolvers (gethostbyname, gethostbyaddr, gethostname), the DNS client library
// "DNSAPI", and the high-resolution counter and system version that the Resolve report
// reads. inet_addr stays the real parser but its calls are logged. All of it is put in place
// of the real entry points through the module table for the life of the object, so the
// Resolve report, Own IP, the hop lines and the window send nothing and every line they
// write is known in advance.
//
// One instance at a time: the replaced entry points share one state. Every call is safe
// from several threads at once. A list handed out (addresses, records) lives until it is
// freed, so a read after its free is one the address sanitizer sees; freeing a list that was
// not handed out, or freeing it twice, ends the process with a message.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys/dnsapi.h"
#include "sys/winsock.h"
#include "tests/support/module_hooks.h"

namespace corvane::testing {

class FakeResolver {
public:
    FakeResolver();
    ~FakeResolver();
    FakeResolver(const FakeResolver&) = delete;
    FakeResolver& operator=(const FakeResolver&) = delete;

    // --- getaddrinfo: one scripted answer for every name ---------------------------------
    struct AddressEntry {
        int family = sys::wsa::kAfInet;          // kAfInet, kAfInet6, or any other value
        std::array<std::uint8_t, 16> bytes{};    // the first 4 for IPv4
        std::optional<std::string> canonicalName;  // this entry's ai_canonname
    };
    static AddressEntry V4(const std::string& dotted);
    static AddressEntry V6(const std::array<std::uint8_t, 16>& bytes);
    static AddressEntry V6Loopback();

    // What getaddrinfo answers from now on: these entries when error is 0, else the error
    // (also left as the last error). At first it knows no name (WSAHOST_NOT_FOUND).
    void ScriptAddresses(std::vector<AddressEntry> entries, int error = 0);
    // Runs inside every getaddrinfo call, before it answers.
    void OnLookup(std::function<void()> hook);

    // The node names asked for, and each request's hints (a null hints pointer shows as
    // family -1).
    std::vector<std::string> Lookups() const;
    std::vector<sys::ADDRINFOA> LookupHints() const;
    std::vector<int> HintFamilies() const;
    int AddressListsOut() const;
    int AddressListsFreed() const;

    // --- The legacy resolvers --------------------------------------------------------------
    // Forward entries: a name and its IPv4 addresses ("a.b.c.d"), in order.
    void AddHost(const std::string& name, const std::vector<std::string>& addresses);
    // Reverse entries: an address and its name (which may be empty or not UTF-8).
    void AddReverse(const std::string& address, const std::string& name);
    // Runs inside every gethostbyaddr call with the IPv4 address asked for (network
    // order), before it answers.
    void OnReverseLookup(std::function<void(sys::DWORD)> hook);
    // The local host name ("testhost" at first).
    void SetHostName(const std::string& name, bool fails = false);

    // Every name passed to inet_addr and gethostbyname, "<null>" for a null pointer.
    std::vector<std::string> InetAddrCalls() const;
    std::vector<std::string> HostByNameCalls() const;
    int HostByAddrCalls() const;

    static sys::DWORD Address(const std::string& dotted);

    // --- The DNS client library ------------------------------------------------------------
    struct DnsRecord {
        sys::WORD type = sys::DNS_TYPE_A;
        sys::DWORD address = 0;                  // A records, network byte order
        std::optional<std::u16string> target;    // CNAME records; none: a null name
    };
    static DnsRecord ARecord(const std::string& dotted);
    static DnsRecord CnameRecord(const std::u16string& target);

    // What DnsQuery_W answers from now on: the status, and the records whenever there are
    // any (even with a failing status). At first: DNS_ERROR_RCODE_NAME_ERROR, no records.
    void ScriptDnsAnswer(sys::DNS_STATUS status, std::vector<DnsRecord> records = {});
    // A records for these addresses, or the name error when there are none.
    void ScriptDnsRecords(const std::vector<std::string>& dotted);

    struct DnsQuery {
        std::u16string name;
        sys::WORD type = 0;
        sys::DWORD options = 0;
    };
    std::vector<DnsQuery> DnsQueries() const;
    int RecordListsOut() const;
    int RecordListsFreed() const;

    // Which library "DNSAPI" loads: the complete fake, one without DnsRecordListFree, or none.
    enum class DnsLibrary { Complete, WithoutFree, Missing };
    void SetDnsLibrary(DnsLibrary library);
    // Loads and frees of the library in place now (0 for a missing one).
    int DnsLibraryLoads() const;
    int DnsLibraryFrees() const;

    // --- The counter and the system version ------------------------------------------------
    // The counter's frequency, and its counts in the order they are read; once they run out
    // the last one repeats (0 before any). At first: 10 MHz and no counts.
    void ScriptCounter(std::int64_t frequency, std::vector<std::int64_t> counts);
    // The major version GetVersionExW reports (10 at first).
    void SetMajorVersion(sys::DWORD major);

private:
    std::vector<std::unique_ptr<ScopedEntryOverride>> m_overrides;
    std::optional<ScopedModule> m_dnsApi;
    std::optional<ScopedMissingModule> m_noDnsApi;
};

}  // namespace corvane::testing
