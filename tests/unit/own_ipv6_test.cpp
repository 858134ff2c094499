// Own IP over IPv6 against a scripted adapter list and reverse look-up: which addresses are
// listed, in which order, and the line of each. Also the address text itself (RFC 5952).

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/ip_address.h"
#include "core/text_conversion.h"
#include "core/text_format.h"
#include "local/own_ipv6.h"
#include "platform/adapter_records.h"
#include "sys/errors.h"
#include "sys/icmpapi.h"
#include "sys/kernel.h"
#include "sys/winsock.h"
#include "tests/support/module_hooks.h"
#include "tests/support/narrow.h"

namespace {

using corvane::OwnIpv6Address;
using corvane::OwnIpv6AddressLine;
using corvane::OwnIpv6Addresses;
using corvane::testing::ScopedEntryOverride;
using sys::platform::AdapterInfo;

using Bytes16 = std::array<std::uint8_t, 16>;

using corvane::testing::Narrow;

Bytes16 Parse(std::initializer_list<std::uint16_t> head, std::initializer_list<std::uint16_t> tail = {}) {
    Bytes16 bytes{};
    std::size_t i = 0;
    for (const std::uint16_t group : head) {
        bytes[i++] = static_cast<std::uint8_t>(group >> 8);
        bytes[i++] = static_cast<std::uint8_t>(group & 0xFF);
    }
    i = 16 - 2 * tail.size();
    for (const std::uint16_t group : tail) {
        bytes[i++] = static_cast<std::uint8_t>(group >> 8);
        bytes[i++] = static_cast<std::uint8_t>(group & 0xFF);
    }
    return bytes;
}

TEST(OwnIpv6AddressText, Rfc5952) {
    const struct {
        Bytes16 address;
        const char* text;
    } cases[] = {
        {Parse({}), "::"},
        {Parse({}, {1}), "::1"},
        {Parse({0x2001, 0xdb8}, {1}), "2001:db8::1"},
        {Parse({0xfe80}, {0x0a, 0xbcd}), "fe80::a:bcd"},
        // A single zero group stays; of two equal runs the first is shortened.
        {Parse({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},
        {Parse({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
        {Parse({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},
        {Parse({0x2001, 0xDB8, 0xABCD, 0x12, 0xFFFF, 0xF00, 0x0F0, 0x00F}), "2001:db8:abcd:12:ffff:f00:f0:f"},
        {Parse({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {Parse({}, {0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(corvane::AddressWideText(corvane::IpAddress::FromV6(c.address.data()))), c.text);
    }
}

// --- The adapter list ------------------------------------------------------------------------

std::vector<AdapterInfo>* g_adapters = nullptr;
sys::DWORD g_failure = sys::ERROR_SUCCESS;

// A link-local address's scope is its interface's index, as both systems give it.
sys::SOCKADDR_IN6 Socket6(const Bytes16& address, sys::DWORD interfaceIndex) {
    sys::SOCKADDR_IN6 socketAddress{};
    socketAddress.sin6_family = static_cast<sys::WORD>(sys::wsa::kAfInet6);
    std::memcpy(socketAddress.sin6_addr.u.Byte, address.data(), 16);
    if (address[0] == 0xfe && (address[1] & 0xc0) == 0x80) {
        socketAddress.sin6_scope_id = interfaceIndex;
    }
    return socketAddress;
}

// Adapters with friendly names that are no interface index, and indexes from 12 on.
AdapterInfo Adapter(const std::string& name, sys::IF_OPER_STATUS status, std::vector<Bytes16> addresses,
                    sys::DWORD type = sys::IF_TYPE_OTHER) {
    static sys::DWORD s_index = 11;
    AdapterInfo adapter;
    adapter.name = "{" + name + "}";
    adapter.friendlyName = std::u16string(name.begin(), name.end());
    adapter.ifIndex = ++s_index;
    adapter.ifType = type;
    adapter.operStatus = status;
    for (const Bytes16& address : addresses) {
        adapter.ipv6.push_back(Socket6(address, adapter.ifIndex));
    }
    return adapter;
}

// The zone of a link-local address as each system writes it: Windows by the interface
// index, Linux by the interface name.
std::string Zone(const AdapterInfo& adapter) {
#ifdef _WIN32
    return std::to_string(adapter.ifIndex);
#else
    return Narrow(adapter.friendlyName);
#endif
}

sys::DWORD ScriptedAdapters(sys::DWORD family, sys::DWORD, void*, sys::IP_ADAPTER_ADDRESSES* addresses,
                            sys::DWORD* size) {
    EXPECT_EQ(family, static_cast<sys::DWORD>(sys::wsa::kAfInet6));
    if (g_failure != sys::ERROR_SUCCESS) {
        return g_failure;
    }
    return sys::platform::WriteAdapterRecords(*g_adapters, addresses, size);
}

class OwnIpv6Test : public ::testing::Test {
protected:
    void SetUp() override { g_adapters = &m_adapters; g_failure = sys::ERROR_SUCCESS; }
    void TearDown() override { g_adapters = nullptr; }

    std::vector<std::string> Listed() {
        const auto addresses = OwnIpv6Addresses();
        EXPECT_TRUE(addresses) << "last error " << sys::GetLastError();
        std::vector<std::string> texts;
        for (const OwnIpv6Address& address : addresses.value_or(std::vector<OwnIpv6Address>{})) {
            texts.push_back(Narrow(corvane::OwnIpv6AddressText(address)));
        }
        return texts;
    }

    std::vector<AdapterInfo> m_adapters;
    ScopedEntryOverride m_override{sys::kIphlpapiModule, "GetAdaptersAddresses", sys::AsFarProc(&ScriptedAdapters)};
};

TEST_F(OwnIpv6Test, GlobalAndUniqueLocalFirstThenLinkLocalSkippingLoopbackAndDownLinks) {
    m_adapters = {
        Adapter("lan0", sys::IfOperStatusUp,
                {Parse({0xfe80}, {1}), Parse({0x2001, 0xdb8}, {5}), Parse({0xfd00, 0, 0, 1}, {7})}),
        Adapter("lo", sys::IfOperStatusUp, {Parse({}, {1})}, sys::IF_TYPE_SOFTWARE_LOOPBACK),
        Adapter("down0", sys::IfOperStatusDown, {Parse({0x2001, 0xdb8}, {9}), Parse({0xfe80}, {9})}),
        Adapter("lan1", sys::IfOperStatusUp, {Parse({0xfe80}, {2}), Parse({0x2001, 0xdb8, 1}, {2})}),
        Adapter("empty", sys::IfOperStatusUp, {}),
    };
    AdapterInfo withIpv4 = Adapter("v4", sys::IfOperStatusUp, {});
    withIpv4.ipv4.push_back(sys::SOCKADDR_IN{static_cast<sys::WORD>(sys::wsa::kAfInet), 0, {}, {}});
    m_adapters.push_back(withIpv4);

    EXPECT_EQ(Listed(), (std::vector<std::string>{"2001:db8::5", "fd00:0:0:1::7", "2001:db8:1::2",
                                                  "fe80::1%" + Zone(m_adapters[0]), "fe80::2%" + Zone(m_adapters[3])}));
}

TEST_F(OwnIpv6Test, NoAdaptersIsAnEmptyListAndAFailureSaysWhy) {
    EXPECT_TRUE(Listed().empty());
    g_failure = sys::ERROR_NOT_SUPPORTED;
    EXPECT_FALSE(OwnIpv6Addresses());
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_NOT_SUPPORTED);
}

// The system's own list, as the program binds it: whatever this machine has, never its
// loopback address, and every link-local address with the interface it belongs to.
TEST(OwnIpv6System, TheMachinesListLeavesLoopbackOutAndNamesLinkLocalInterfaces) {
    const auto addresses = OwnIpv6Addresses();
    ASSERT_TRUE(addresses) << "last error " << sys::GetLastError();
    for (const OwnIpv6Address& address : *addresses) {
        const std::string text = Narrow(corvane::OwnIpv6AddressText(address));
        EXPECT_NE(text, "::1");
        EXPECT_EQ(address.linkLocal, text.rfind("fe80:", 0) == 0) << text;
        if (address.linkLocal) {
            EXPECT_NE(text.find('%'), std::string::npos) << text;
        }
    }
}

// --- The line --------------------------------------------------------------------------------

std::map<Bytes16, std::string>* g_reverse = nullptr;

sys::HOSTENT* ScriptedHostByAddr(const char* address, int length, int type) {
    static thread_local std::string name;
    static thread_local sys::HOSTENT entry{};
    Bytes16 key{};
    if (length != 16 || type != sys::wsa::kAfInet6) {
        sys::SetLastError(sys::WSAEFAULT);
        return nullptr;
    }
    std::memcpy(key.data(), address, 16);
    const auto it = g_reverse->find(key);
    if (it == g_reverse->end()) {
        sys::SetLastError(sys::WSANO_DATA);
        return nullptr;
    }
    name = it->second;
    entry = sys::HOSTENT{};
    entry.h_name = name.data();
    return &entry;
}

TEST(OwnIpv6Line, NameAndAddressOrAddressAlone) {
    std::map<Bytes16, std::string> reverse = {{Parse({0x2001, 0xdb8}, {5}), "host.example.test"}};
    g_reverse = &reverse;
    ScopedEntryOverride hostByAddr(sys::kSocketModule, "gethostbyaddr", sys::AsFarProc(&ScriptedHostByAddr));

    OwnIpv6Address named;
    const Bytes16 namedAddress = Parse({0x2001, 0xdb8}, {5});
    std::memcpy(named.address, namedAddress.data(), 16);
    EXPECT_EQ(Narrow(OwnIpv6AddressLine(0, named)), "  1\thost.example.test [2001:db8::5]\r\n");

    OwnIpv6Address linkLocal;
    const Bytes16 linkLocalAddress = Parse({0xfe80}, {0xa});
    std::memcpy(linkLocal.address, linkLocalAddress.data(), 16);
    linkLocal.linkLocal = true;
    linkLocal.interfaceName = u"Ethernet 2";
    linkLocal.scopeId = 7;
#ifdef _WIN32
    EXPECT_EQ(Narrow(OwnIpv6AddressLine(11, linkLocal)), "  12\tfe80::a%7\r\n");
#else
    EXPECT_EQ(Narrow(OwnIpv6AddressLine(11, linkLocal)), "  12\tfe80::a%Ethernet 2\r\n");
#endif
    g_reverse = nullptr;
}

}  // namespace
