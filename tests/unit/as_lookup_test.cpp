// The AS look-ups of a run against a scripted DNS client library: the names asked, what is
// taken from the answers (and what is not), one query per address and per AS, and name
// servers that fail or never answer, which must cost neither Find nor the end of the run
// any time.

#include "trace/as_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sys/errors.h"
#include "tests/support/module_hooks.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress address;
    address.family = IpAddress::Family::V4;
    address.bytes = {a, b, c, d};
    return address;
}

IpAddress V6(const std::array<std::uint8_t, 16>& bytes) {
    IpAddress address;
    address.family = IpAddress::Family::V6;
    address.bytes = bytes;
    return address;
}

const std::array<std::uint8_t, 16> kDoc6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0xbc};

// --- The scripted library ---------------------------------------------------------------------

struct ScriptedAnswer {
    sys::DNS_STATUS status = 0;
    std::vector<std::vector<std::u16string>> records;  // each TXT record's strings
};

// What the fake DnsQuery_W answers and what it was asked. It lives for the whole process:
// a look-up thread that a test left inside a held query may still come back to it later.
struct FakeZone {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::u16string, ScriptedAnswer> answers;  // other names: a name error
    std::set<std::u16string> held;                     // these wait until released
    bool releaseHeld = false;
    std::vector<std::u16string> asked;
    std::vector<sys::WORD> types;
    std::vector<std::vector<sys::DWORD>> servers;  // each query's extra argument (count first)
    int inside = 0;
    int listsOut = 0;
    int listsFreed = 0;
};

FakeZone& Zone() {
    static FakeZone* zone = new FakeZone;  // never destroyed, see above
    return *zone;
}

sys::DNS_RECORD* TxtRecord(const std::vector<std::u16string>& strings) {
    auto* record = new sys::DNS_RECORD{};
    record->wType = sys::DNS_TYPE_TEXT;
    record->Data.TXT.dwStringCount = static_cast<sys::DWORD>(strings.size());
    record->Data.TXT.pStringArray = new sys::LPWSTR[strings.size()];
    for (std::size_t i = 0; i < strings.size(); ++i) {
        auto* text = new sys::WCHAR[strings[i].size() + 1];
        strings[i].copy(text, strings[i].size());
        text[strings[i].size()] = u'\0';
        record->Data.TXT.pStringArray[i] = text;
    }
    return record;
}

sys::DNS_STATUS FakeQuery(sys::LPCWSTR name, sys::WORD type, sys::DWORD, void* extra, sys::DNS_RECORD** results,
                          void*) {
    FakeZone& zone = Zone();
    std::unique_lock lock(zone.mutex);
    const std::u16string asked(name);
    zone.asked.push_back(asked);
    zone.types.push_back(type);
    std::vector<sys::DWORD> servers;
    if (const auto* array = static_cast<const sys::DWORD*>(extra); array != nullptr) {
        servers.assign(array, array + 1 + array[0]);
    }
    zone.servers.push_back(servers);
    ++zone.inside;
    zone.changed.notify_all();
    zone.changed.wait(lock, [&] { return !zone.held.contains(asked) || zone.releaseHeld; });
    --zone.inside;
    zone.changed.notify_all();
    *results = nullptr;
    const auto found = zone.answers.find(asked);
    if (found == zone.answers.end()) {
        return static_cast<sys::DNS_STATUS>(sys::DNS_ERROR_RCODE_NAME_ERROR);
    }
    sys::DNS_RECORD** tail = results;
    for (const auto& strings : found->second.records) {
        *tail = TxtRecord(strings);
        tail = &(*tail)->pNext;
    }
    if (*results != nullptr) {
        ++zone.listsOut;
    }
    return found->second.status;
}

void FakeFree(sys::DNS_RECORD* list, sys::DNS_FREE_TYPE) {
    {
        std::lock_guard lock(Zone().mutex);
        ++Zone().listsFreed;
        Zone().changed.notify_all();
    }
    while (list != nullptr) {
        sys::DNS_RECORD* next = list->pNext;
        for (sys::DWORD i = 0; i < list->Data.TXT.dwStringCount; ++i) {
            delete[] list->Data.TXT.pStringArray[i];
        }
        delete[] list->Data.TXT.pStringArray;
        delete list;
        list = next;
    }
}

class AsLookupTest : public ::testing::Test {
protected:
    AsLookupTest()
        : m_module(sys::kDnsApiModule, {{"DnsQuery_W", sys::AsFarProc(&FakeQuery)},
                                        {"DnsRecordListFree", sys::AsFarProc(&FakeFree)}}) {
        std::lock_guard lock(Zone().mutex);
        Zone().answers.clear();
        Zone().held.clear();
        Zone().releaseHeld = false;
        Zone().asked.clear();
        Zone().types.clear();
        Zone().servers.clear();
        Zone().listsOut = Zone().listsFreed = 0;
    }

    // Lets every held query go, and waits until none is inside the library.
    ~AsLookupTest() override {
        std::unique_lock lock(Zone().mutex);
        Zone().releaseHeld = true;
        Zone().changed.notify_all();
        Zone().changed.wait(lock, [] { return Zone().inside == 0; });
    }

    static void Answer(const std::u16string& name, std::vector<std::vector<std::u16string>> records,
                       sys::DNS_STATUS status = 0) {
        std::lock_guard lock(Zone().mutex);
        Zone().answers[name] = ScriptedAnswer{status, std::move(records)};
    }

    static void Hold(const std::u16string& name) {
        std::lock_guard lock(Zone().mutex);
        Zone().held.insert(name);
    }

    static void WaitUntilInside(int count) {
        std::unique_lock lock(Zone().mutex);
        ASSERT_TRUE(Zone().changed.wait_for(lock, 10s, [&] { return Zone().inside == count; }));
    }

    static std::vector<std::u16string> Asked() {
        std::lock_guard lock(Zone().mutex);
        return Zone().asked;
    }

    // Find, until it has an answer or the wait is over.
    static std::optional<AsInfo> AwaitFind(const AsLookup& lookup, const IpAddress& address,
                                           bool withName = false) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            std::optional<AsInfo> info = lookup.Find(address);
            if (info && (!withName || !info->name.empty())) {
                return info;
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

    testing::ScopedModule m_module;
};

// --- Names and answers ------------------------------------------------------------------------

template <typename T>
struct AnswerCase {
    std::u16string text;
    std::optional<T> expected;
};

template <typename T, typename Parse>
void ExpectEach(const std::vector<AnswerCase<T>>& cases, Parse parse) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(parse(cases[i].text), cases[i].expected) << "case " << i;
    }
}

TEST(AsLookupNames, QueryNamesFollowTheZones) {
    EXPECT_EQ(OriginQueryName(V4(192, 0, 2, 1)), u"1.2.0.192.origin.asn.cymru.com");
    EXPECT_EQ(OriginQueryName(V4(10, 0, 0, 255)), u"255.0.0.10.origin.asn.cymru.com");
    EXPECT_EQ(OriginQueryName(V6(kDoc6)),
              u"c.b.a.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.origin6.asn.cymru.com");
    EXPECT_EQ(OriginQueryName(IpAddress{}), u"");
    EXPECT_EQ(AsNameQueryName(64500), u"AS64500.asn.cymru.com");
    EXPECT_EQ(AsNameQueryName(4294967295u), u"AS4294967295.asn.cymru.com");
}

TEST(AsLookupNames, OriginAnswersAreReadStrictly) {
    const std::u16string rest = u" | 192.0.2.0/24 | ZZ | arin | 2000-01-01";
    const std::vector<AnswerCase<std::uint32_t>> cases{
        {u"64500" + rest, 64500},
        {u"  64500   " + rest, 64500},
        {u"64500 64501 65551" + rest, 64500},  // several origins: the first
        {u"4294967295" + rest, 4294967295u},
        {u"4294967296" + rest, std::nullopt},   // past 32 bits
        {u"00000064500" + rest, std::nullopt},  // 11 digits
        {u"AS64500" + rest, std::nullopt},
        {u"64500x" + rest, std::nullopt},
        {u"64500 AS64501" + rest, std::nullopt},
        {u"-1" + rest, std::nullopt},
        {u"+64500" + rest, std::nullopt},
        {u"0" + rest, std::nullopt},
        {u"64\u001b[31m500" + rest, std::nullopt},
        {u"64500\t" + rest, std::nullopt},
        {u"\uFF16\uFF14\uFF15\uFF10\uFF10" + rest, std::nullopt},  // full-width digits
        {u"64500", std::nullopt},                                  // not the zone's form
        {u" | 192.0.2.0/24", std::nullopt},
        {u"", std::nullopt},
        {u"64500 | " + std::u16string(300, u'x'), 64500},
        {u"64500 | " + std::u16string(kMaxAnswerTextLength, u'x'), std::nullopt},
    };
    ExpectEach(cases, [](std::u16string_view text) { return ParseOriginAnswer(text); });
}

TEST(AsLookupNames, NameAnswersGiveTheirLastFieldCleanAndBounded) {
    const std::u16string head = u"64500 | ZZ | arin | 2000-01-01 | ";
    const std::vector<AnswerCase<std::u16string>> cases{
        {head + u"EXAMPLE-NET - Example Networks, ZZ", u"EXAMPLE-NET - Example Networks, ZZ"},
        {head + u"  A | B  ", u"A | B"},  // a "|" of the name's own
        {head + u"\u001b]0;owned\u0007\u001b[2J" + u"NET\r\nforged line\u009b1m",
         u"\uFFFD]0;owned\uFFFD\uFFFD[2JNET\uFFFD\uFFFDforged line\uFFFD1m"},
        {head + u"L\u202Eevil\u2066\u2028", u"L\uFFFDevil\uFFFD\uFFFD"},
        {head + u"half \xD800 pair \U0001F600", u"half \uFFFD pair \U0001F600"},
        {head + u"   ", std::nullopt},
        {u"64501 | ZZ | arin | 2000-01-01 | OTHER-NET", std::nullopt},  // not the AS asked about
        {u"AS64500 | ZZ | arin | 2000-01-01 | EXAMPLE-NET", std::nullopt},
        {u"64500 | ZZ | arin | EXAMPLE-NET", std::nullopt},  // four fields
        {u"", std::nullopt},
    };
    ExpectEach(cases, [](std::u16string_view text) { return ParseAsNameAnswer(text, 64500); });

    // A 300-unit name is cut to the bound, and a cut never splits a surrogate pair.
    const std::optional<std::u16string> longName = ParseAsNameAnswer(head + std::u16string(300, u'n'), 64500);
    ASSERT_TRUE(longName.has_value());
    EXPECT_EQ(*longName, std::u16string(kMaxAsNameLength, u'n'));
    const std::u16string pairAtCut = std::u16string(kMaxAsNameLength - 1, u'n') + u"\U0001F600tail";
    EXPECT_EQ(ParseAsNameAnswer(head + pairAtCut, 64500), std::u16string(kMaxAsNameLength - 1, u'n'));
}

// --- The service ------------------------------------------------------------------------------

TEST_F(AsLookupTest, AnAddressAndAnAsAreEachAskedOnce) {
    const std::u16string origin = u" | 192.0.2.0/24 | ZZ | arin | 2000-01-01";
    Answer(u"1.2.0.192.origin.asn.cymru.com", {{u"64500", origin}});  // one string split in two
    Answer(u"2.2.0.192.origin.asn.cymru.com", {{u"64500 64501" + origin}});
    Answer(OriginQueryName(V6(kDoc6)), {{u"not an answer"}, {u"64511 | 2001:db8::/32 | ZZ | ripencc | 2000-01-01"}});
    Answer(u"AS64500.asn.cymru.com", {{u"64500 | ZZ | arin | 2000-01-01 | EXAMPLE-NET - Example Networks, ZZ"}});
    Answer(u"AS64511.asn.cymru.com", {{u"64511 | ZZ | ripencc | 2000-01-01 | SIX-NET"}});

    AsLookupOptions options;
    options.servers = {0x0100000A, 0x0200000A};
    AsLookup lookup(options);
    for (int round = 0; round < 3; ++round) {
        lookup.Request(V4(192, 0, 2, 1));
        lookup.Request(V4(192, 0, 2, 2));
        lookup.Request(V6(kDoc6));
    }
    const std::optional<AsInfo> first = AwaitFind(lookup, V4(192, 0, 2, 1), true);
    const std::optional<AsInfo> second = AwaitFind(lookup, V4(192, 0, 2, 2), true);
    const std::optional<AsInfo> six = AwaitFind(lookup, V6(kDoc6), true);
    ASSERT_TRUE(first && second && six);
    EXPECT_EQ(first->number, 64500u);
    EXPECT_EQ(first->name, u"EXAMPLE-NET - Example Networks, ZZ");
    EXPECT_EQ(second->number, 64500u);
    EXPECT_EQ(six->number, 64511u);
    EXPECT_EQ(six->name, u"SIX-NET");
    lookup.Request(V4(192, 0, 2, 1));

    std::vector<std::u16string> asked = Asked();
    std::sort(asked.begin(), asked.end());
    std::vector<std::u16string> expected{u"1.2.0.192.origin.asn.cymru.com", u"2.2.0.192.origin.asn.cymru.com",
                                         OriginQueryName(V6(kDoc6)), u"AS64500.asn.cymru.com",
                                         u"AS64511.asn.cymru.com"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected);
    std::lock_guard lock(Zone().mutex);
    for (const sys::WORD type : Zone().types) {
        EXPECT_EQ(type, sys::DNS_TYPE_TEXT);
    }
    for (const auto& servers : Zone().servers) {
        EXPECT_EQ(servers, (std::vector<sys::DWORD>{2, 0x0100000A, 0x0200000A}));
    }
}

// Private and reserved addresses are asked like any other: the server's answer decides.
TEST_F(AsLookupTest, APrivateAddressIsAskedAndTheServerDecides) {
    Answer(u"1.0.18.198.origin.asn.cymru.com", {{u"64512 | 198.18.0.0/15 | ZZ | lab | 2000-01-01"}});
    AsLookup lookup;
    lookup.Request(V4(198, 18, 0, 1));
    lookup.Request(V4(10, 1, 2, 3));
    const std::optional<AsInfo> lab = AwaitFind(lookup, V4(198, 18, 0, 1));
    ASSERT_TRUE(lab.has_value());
    EXPECT_EQ(lab->number, 64512u);
    EXPECT_TRUE(lab->name.empty());  // AS64512 has no record: the number alone
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (Asked().size() < 3 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(Asked().size(), 3u);  // 198.18.0.1, AS64512, 10.1.2.3
    EXPECT_FALSE(lookup.Find(V4(10, 1, 2, 3)).has_value());
}

// Failures of every kind leave the address without an answer, and the lists that came
// with a failure are freed all the same.
TEST_F(AsLookupTest, FailuresAndHostileAnswersGiveNothing) {
    const std::u16string good = u"64500 | 192.0.2.0/24 | ZZ | arin | 2000-01-01";
    Answer(u"1.2.0.192.origin.asn.cymru.com", {}, static_cast<sys::DNS_STATUS>(sys::DNS_ERROR_RCODE_SERVER_FAILURE));
    Answer(u"2.2.0.192.origin.asn.cymru.com", {}, static_cast<sys::DNS_STATUS>(sys::DNS_ERROR_RCODE_REFUSED));
    Answer(u"3.2.0.192.origin.asn.cymru.com", {}, static_cast<sys::DNS_STATUS>(sys::DNS_INFO_NO_RECORDS));
    Answer(u"4.2.0.192.origin.asn.cymru.com", {{good}}, static_cast<sys::DNS_STATUS>(sys::ERROR_TIMEOUT));
    Answer(u"5.2.0.192.origin.asn.cymru.com", {{u"64500\u001b[0m | 192.0.2.0/24"}});
    Answer(u"6.2.0.192.origin.asn.cymru.com", {{u"99999999999 | 192.0.2.0/24"}});
    Answer(u"7.2.0.192.origin.asn.cymru.com", {{std::u16string(255, u'9'), u" | x"}});
    // and 8: no entry, a name error
    AsLookupOptions options;
    options.threads = 2;
    AsLookup lookup(options);
    for (std::uint8_t last = 1; last <= 8; ++last) {
        lookup.Request(V4(192, 0, 2, last));
    }
    lookup.Request(V4(192, 0, 2, 1));
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        {
            std::lock_guard lock(Zone().mutex);
            if (Zone().asked.size() == 8 && Zone().inside == 0 && Zone().listsFreed == Zone().listsOut) {
                break;
            }
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(20ms);  // the answers settle right after the library returns
    for (std::uint8_t last = 1; last <= 8; ++last) {
        EXPECT_FALSE(lookup.Find(V4(192, 0, 2, last)).has_value()) << int{last};
    }
}

// A server that never answers: Find and the end of the run do not wait for it, requests
// behind it run out their deadline in the queue, and an answer that comes after its
// deadline is not taken.
TEST_F(AsLookupTest, ASilentServerCostsNothingAndLateAnswersAreDropped) {
    const std::u16string silent = u"1.2.0.192.origin.asn.cymru.com";
    Answer(silent, {{u"64500 | 192.0.2.0/24 | ZZ | arin | 2000-01-01"}});
    Answer(u"3.2.0.192.origin.asn.cymru.com", {{u"64502 | 192.0.2.0/24 | ZZ | arin | 2000-01-01"}});
    Hold(silent);
    AsLookupOptions options;
    options.threads = 1;
    options.deadline = 100ms;
    AsLookup lookup(options);
    lookup.Request(V4(192, 0, 2, 1));
    lookup.Request(V4(192, 0, 2, 2));  // waits behind the silent one
    WaitUntilInside(1);
    EXPECT_FALSE(lookup.Find(V4(192, 0, 2, 1)).has_value());
    std::this_thread::sleep_for(150ms);  // past both deadlines

    {
        std::lock_guard lock(Zone().mutex);
        Zone().held.clear();  // the silent server answers after all, too late
        Zone().changed.notify_all();
    }
    WaitUntilInside(0);
    lookup.Request(V4(192, 0, 2, 3));  // the same thread takes it after the expired one
    const std::optional<AsInfo> third = AwaitFind(lookup, V4(192, 0, 2, 3));
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->number, 64502u);
    EXPECT_FALSE(lookup.Find(V4(192, 0, 2, 1)).has_value());
    EXPECT_FALSE(lookup.Find(V4(192, 0, 2, 2)).has_value());
    const std::vector<std::u16string> asked = Asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), u"2.2.0.192.origin.asn.cymru.com"), 0);
}

TEST_F(AsLookupTest, TheRunEndsWhileAQueryIsStillInside) {
    const std::u16string silent = u"9.2.0.192.origin.asn.cymru.com";
    Answer(silent, {{u"64500 | 192.0.2.0/24 | ZZ | arin | 2000-01-01"}});
    Hold(silent);
    {
        AsLookup lookup;
        lookup.Request(V4(192, 0, 2, 9));
        WaitUntilInside(1);
        // The look-up ends here with its thread blocked; the destructor must not wait for it
        // (the held query is released only by this test, after the block).
    }
    {
        std::lock_guard lock(Zone().mutex);
        EXPECT_EQ(Zone().inside, 1);
        Zone().held.clear();
        Zone().changed.notify_all();
    }
    // The abandoned thread finishes against the shared state alone: its list is freed, and
    // the sanitizers see any touch of what the run destroyed.
    std::unique_lock lock(Zone().mutex);
    EXPECT_TRUE(Zone().changed.wait_for(lock, 10s, [] { return Zone().listsFreed == 1; }));
}

TEST_F(AsLookupTest, WithoutTheLibraryNothingIsAsked) {
    testing::ScopedMissingModule missing(sys::kDnsApiModule);
    AsLookup lookup;
    lookup.Request(V4(192, 0, 2, 1));
    EXPECT_FALSE(lookup.Find(V4(192, 0, 2, 1)).has_value());
    EXPECT_TRUE(Asked().empty());
}

}  // namespace
}  // namespace corvane
