#pragma once

// Scripted legacy resolvers (gethostbyname, gethostbyaddr, gethostname), put in place of
// the real ones through the module table for the life of the object. inet_addr stays the
// real parser but its calls are logged.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sys/modules.h"
#include "sys/winsock.h"
#include "tests/support/module_hooks.h"

namespace corvane::testing {

class FakeResolver {
public:
    FakeResolver();
    ~FakeResolver();

    // Forward entries: a name and its IPv4 addresses ("a.b.c.d"), in order.
    void AddHost(const std::string& name, const std::vector<std::string>& addresses);
    // Reverse entries: an address and its name (which may be empty or not UTF-8).
    void AddReverse(const std::string& address, const std::string& name);
    void SetHostName(const std::string& name, bool fails = false);

    // Every name passed to inet_addr and gethostbyname, "<null>" for a null pointer.
    std::vector<std::string> InetAddrCalls() const;
    std::vector<std::string> HostByNameCalls() const;
    int HostByAddrCalls() const;

    static sys::DWORD Address(const std::string& dotted);

private:
    std::vector<std::unique_ptr<ScopedEntryOverride>> m_overrides;
};

}  // namespace corvane::testing
