// The report formatters with arbitrary host text and arbitrary system outcomes, and the
// terminal form that corvane-cli prints.
//
// Every system call the formatters make is scripted from the input through the module
// table: the system resolver, the legacy resolver and the DNS client library for Resolve,
// the counter and the system version, and the reverse look-ups of the hop and Own IP lines
// (tests/support/fake_resolver.h). No resolver runs and no packet is sent.
//
// Oracles: the Resolve report is the Name line with the host exactly as given, then lines
// of the report's own forms, each ending in "\r\n", or, when the host cannot be handed to
// the resolvers, the single conversion error line; every stage got the host as the report
// shows it and released what it was given. A hop line and an Own IP line are one line each,
// with the numbers, the dotted address and the reverse name as scripted. The terminal text
// of any of these, and of the raw host text, is valid UTF-8 whose only control characters are
// "\n" and "\t", with one "\n" for each "\r\n" of the text and no other; the host as
// printed inside its Name line has no "\n" at all.
//
// Names that come from the system (canonical names, CNAME targets, reverse names) are
// scripted without line breaks or NULs: the resolvers never hand those out (glibc and the
// DNS module escape them), while the host text is the user's and may hold anything.

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal_text.h"
#include "core/report_text.h"
#include "local/own_ip.h"
#include "resolve/resolve_report.h"
#include "sys/dnsapi.h"
#include "sys/errors.h"
#include "sys/kernel.h"
#include "sys/winsock.h"
#include "sys/winsock_constants.h"
#include "tests/support/fake_resolver.h"
#include "trace/trace_worker.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "report_fuzz: oracle failed: %s\n", what);
        std::abort();
    }
}

// --- Text helpers, independent of the code under test --------------------------------------

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 to UTF-8; nothing on an unpaired surrogate.
std::optional<std::string> ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsHigh(text[i])) {
            if (i + 1 >= text.size() || !IsLow(text[i + 1])) {
                return std::nullopt;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (IsLow(text[i])) {
            return std::nullopt;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Strict UTF-8 to UTF-16; nothing when ill-formed.
std::optional<std::u16string> FromUtf8(std::string_view text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            cp = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07;
            length = 4;
        } else {
            return std::nullopt;
        }
        if (text.size() - i < length) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += length;
    }
    return out;
}

bool IsShownControl(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

std::u16string Widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string Dotted(sys::DWORD networkOrder) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &networkOrder, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return Widen(text);
}

std::size_t Count(std::u16string_view text, std::u16string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::u16string_view::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// The report split at each "\r\n"; every piece must end in one and hold no other CR or LF.
std::vector<std::u16string_view> ReportLines(std::u16string_view text) {
    std::vector<std::u16string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find(u"\r\n");
        Require(end != std::u16string_view::npos, "report text does not end in \\r\\n");
        const std::u16string_view line = text.substr(0, end);
        Require(line.find_first_of(u"\r\n") == std::u16string_view::npos, "a lone CR or LF inside a report line");
        lines.push_back(line);
        text.remove_prefix(end + 2);
    }
    return lines;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Digits without a leading zero (or "0" itself).
bool IsDecimal(std::u16string_view text) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text.front() == u'0')) {
        return false;
    }
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

bool IsDecimalAtMost(std::u16string_view text, unsigned limit) {
    if (!IsDecimal(text) || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char16_t c : text) {
        value = value * 10 + static_cast<unsigned>(c - u'0');
    }
    return value <= limit;
}

// Pieces separated by `separator`, each a decimal no greater than `limit`.
bool IsNumberGroup(std::u16string_view text, char16_t separator, std::size_t count, unsigned limit) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = i + 1 < count ? text.find(separator) : text.size();
        if (end == std::u16string_view::npos || !IsDecimalAtMost(text.substr(0, end), limit)) {
            return false;
        }
        text.remove_prefix(i + 1 < count ? end + 1 : end);
    }
    return true;
}

bool IsDottedQuad(std::u16string_view text) { return IsNumberGroup(text, u'.', 4, 255); }

// "nnn.ddd"
bool IsFixedThree(std::u16string_view text) {
    const std::size_t point = text.find(u'.');
    return point != std::u16string_view::npos && IsDecimal(text.substr(0, point)) && text.size() == point + 4 &&
           text.substr(point + 1).find_first_not_of(u"0123456789") == std::u16string_view::npos;
}

// A message text: something, and no control character.
bool IsMessageText(std::u16string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char16_t c : text) {
        if (IsShownControl(c)) {
            return false;
        }
    }
    return true;
}

// "Error: <text> (<code>)"
bool IsErrorLine(std::u16string_view line) {
    if (!StartsWith(line, u"Error: ") || line.back() != u')') {
        return false;
    }
    const std::size_t open = line.rfind(u" (");
    return open != std::u16string_view::npos && open >= 7 && IsMessageText(line.substr(7, open - 7)) &&
           IsDecimal(line.substr(open + 2, line.size() - open - 3));
}

// --- The terminal ---------------------------------------------------------------------------

// The terminal text of `report`: valid UTF-8, no control characters but "\n" and "\t", and
// one "\n" for each "\r\n".
void CheckTerminalText(std::u16string_view report) {
    const std::u16string printed = corvane::cli::TerminalText(report);
    Require(ToUtf8(printed).has_value(), "terminal text has no UTF-8 form");
    std::size_t newlines = 0;
    for (const char16_t c : printed) {
        if (c == u'\n') {
            ++newlines;
        } else {
            Require(c == u'\t' || !IsShownControl(c), "a control character reaches the terminal");
        }
    }
    Require(newlines == Count(report, u"\r\n"), "terminal newlines differ from the report's line breaks");
    Require(report.empty() == printed.empty(), "terminal text lost the report");
}

// The terminal text of a piece that stands inside one line (the host in the Name line, as
// corvane-cli prints it): the same, and no "\n" at all, so it can never end its line.
void CheckInLineText(std::u16string_view text) {
    const std::u16string printed = corvane::cli::TerminalTextInLine(text);
    Require(ToUtf8(printed).has_value(), "in-line terminal text has no UTF-8 form");
    for (const char16_t c : printed) {
        Require(c == u'\t' || !IsShownControl(c), "a control character or line break in in-line terminal text");
    }
    Require(text.empty() == printed.empty(), "in-line terminal text lost the text");
}

// --- The scripted system --------------------------------------------------------------------

struct ScriptedEntry {
    int family = sys::AF_INET;
    std::uint8_t address[16] = {};
    std::optional<std::string> canonicalName;
};

struct ScriptedRecord {
    sys::WORD type = sys::DNS_TYPE_A;
    sys::DWORD address = 0;
    std::optional<std::u16string> target;
};

enum class DnsModule { Complete, Missing, Incomplete };

struct Script {
    // getaddrinfo
    int addrInfoResult = 0;
    std::vector<ScriptedEntry> entries;
    // gethostbyname
    std::optional<sys::DWORD> legacyAddress;
    // counter and version
    std::int64_t frequency = 1'000'000'000;
    std::deque<std::int64_t> counts;
    sys::DWORD majorVersion = 10;
    // DNS client library
    DnsModule dnsModule = DnsModule::Complete;
    sys::DNS_STATUS dnsStatus = 0;
    bool recordsDespiteFailure = false;
    std::vector<ScriptedRecord> records;
};

// What the fake saw and handed out during one run.
struct Log {
    int addrInfoCalls = 0;
    std::string addrInfoName;
    int addrInfoListsOut = 0;
    int addrInfoListsFreed = 0;
    int dnsQueryCalls = 0;
    std::u16string dnsQueryName;
    int recordListsOut = 0;
    int recordListsFreed = 0;
};

// Puts the script into the one fake of the name services (tests/support/fake_resolver.h).
void Install(const Script& script, corvane::testing::FakeResolver& fake) {
    using corvane::testing::FakeResolver;
    std::vector<FakeResolver::AddressEntry> entries;
    for (const ScriptedEntry& scripted : script.entries) {
        FakeResolver::AddressEntry entry;
        entry.family = scripted.family;
        std::memcpy(entry.bytes.data(), scripted.address, sizeof scripted.address);
        entry.canonicalName = scripted.canonicalName;
        entries.push_back(std::move(entry));
    }
    fake.ScriptAddresses(std::move(entries), script.addrInfoResult);
    fake.ScriptCounter(script.frequency, std::vector<std::int64_t>(script.counts.begin(), script.counts.end()));
    fake.SetMajorVersion(script.majorVersion);
    switch (script.dnsModule) {
    case DnsModule::Complete: fake.SetDnsLibrary(FakeResolver::DnsLibrary::Complete); break;
    case DnsModule::Missing: fake.SetDnsLibrary(FakeResolver::DnsLibrary::Missing); break;
    case DnsModule::Incomplete: fake.SetDnsLibrary(FakeResolver::DnsLibrary::WithoutFree); break;
    }
    std::vector<FakeResolver::DnsRecord> records;
    if (script.dnsStatus == 0 || script.recordsDespiteFailure) {
        for (const ScriptedRecord& scripted : script.records) {
            records.push_back({scripted.type, scripted.address, scripted.target});
        }
    }
    fake.ScriptDnsAnswer(script.dnsStatus, std::move(records));
}

Log ReadLog(const corvane::testing::FakeResolver& fake) {
    Log log;
    const std::vector<std::string> lookups = fake.Lookups();
    log.addrInfoCalls = static_cast<int>(lookups.size());
    log.addrInfoName = lookups.empty() ? "" : lookups.back();
    log.addrInfoListsOut = fake.AddressListsOut();
    log.addrInfoListsFreed = fake.AddressListsFreed();
    const auto queries = fake.DnsQueries();
    log.dnsQueryCalls = static_cast<int>(queries.size());
    log.dnsQueryName = queries.empty() ? u"" : queries.back().name;
    log.recordListsOut = fake.RecordListsOut();
    log.recordListsFreed = fake.RecordListsFreed();
    return log;
}

// --- Reading the script from the input ------------------------------------------------------

// A name as the system would hand it out: any bytes but NUL, CR and LF.
std::string SystemName(FuzzedDataProvider& input, std::size_t maxLength) {
    std::string name = input.ConsumeRandomLengthString(maxLength);
    std::erase_if(name, [](char c) { return c == '\0' || c == '\r' || c == '\n'; });
    return name;
}

std::u16string WideSystemName(FuzzedDataProvider& input, std::size_t maxLength) {
    const std::string bytes = input.ConsumeRandomLengthString(maxLength * 2);
    std::u16string name;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                             (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
        if (c != u'\0' && c != u'\r' && c != u'\n') {
            name += c;
        }
    }
    return name;
}

Script ReadScript(FuzzedDataProvider& input) {
    Script script;
    if (input.ConsumeBool()) {
        script.addrInfoResult = input.ConsumeIntegral<int>();
    }
    const int entries = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < entries; ++i) {
        ScriptedEntry entry;
        static constexpr int kFamilies[] = {sys::AF_INET, sys::AF_INET6, 99};
        entry.family = kFamilies[input.ConsumeIntegralInRange(0, 2)];
        for (std::uint8_t& byte : entry.address) {
            byte = input.ConsumeIntegral<std::uint8_t>();
        }
        if (input.ConsumeBool()) {
            entry.canonicalName = SystemName(input, 80);
        }
        script.entries.push_back(std::move(entry));
    }
    if (input.ConsumeBool()) {
        script.legacyAddress = input.ConsumeIntegral<sys::DWORD>();
    }
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: script.frequency = 1'000'000'000; break;
    case 1: script.frequency = 10'000'000; break;
    default: script.frequency = input.ConsumeIntegralInRange<std::int64_t>(1, std::int64_t{1} << 40); break;
    }
    for (int stopwatch = 0; stopwatch < 2; ++stopwatch) {
        // A monotonic counter; an interval of up to about 73 minutes at 1 GHz.
        const auto start = input.ConsumeIntegralInRange<std::int64_t>(0, std::int64_t{1} << 50);
        script.counts.push_back(start);
        script.counts.push_back(start + input.ConsumeIntegralInRange<std::int64_t>(0, std::int64_t{1} << 42));
    }
    static constexpr sys::DWORD kVersions[] = {10, 5, 4};
    script.majorVersion = kVersions[input.ConsumeIntegralInRange(0, 2)];
    static constexpr DnsModule kModules[] = {DnsModule::Complete, DnsModule::Complete, DnsModule::Missing,
                                             DnsModule::Incomplete};
    script.dnsModule = kModules[input.ConsumeIntegralInRange(0, 3)];
    if (input.ConsumeBool()) {
        script.dnsStatus = input.ConsumeIntegral<sys::DNS_STATUS>();
        script.recordsDespiteFailure = input.ConsumeBool();
    }
    const int records = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < records; ++i) {
        ScriptedRecord record;
        static constexpr sys::WORD kTypes[] = {sys::DNS_TYPE_A, sys::DNS_TYPE_CNAME, 28};
        record.type = kTypes[input.ConsumeIntegralInRange(0, 2)];
        record.address = input.ConsumeIntegral<sys::DWORD>();
        if (record.type == sys::DNS_TYPE_CNAME && input.ConsumeBool()) {
            record.target = WideSystemName(input, 80);
        }
        script.records.push_back(std::move(record));
    }
    return script;
}

// --- Resolve ----------------------------------------------------------------------------------

void CheckResolveLine(std::u16string_view line) {
    static constexpr std::u16string_view kCanonical = u"Canonical name: \"";
    static constexpr std::u16string_view kBadCanonical = u"Error converting canonical name: ";
    static constexpr std::u16string_view kTime = u"Time: ";
    bool known = false;
    if (StartsWith(line, u"Addr (IPv4): ")) {
        known = IsDottedQuad(line.substr(13));
    } else if (StartsWith(line, u"Addr (IPv6): ")) {
        known = IsNumberGroup(line.substr(13), u':', 8, 65535);
    } else if (StartsWith(line, kCanonical)) {
        known = line.size() > kCanonical.size() && line.back() == u'"';
    } else if (StartsWith(line, kBadCanonical)) {
        known = IsDecimal(line.substr(kBadCanonical.size()));
    } else if (StartsWith(line, kTime)) {
        known = line.size() > kTime.size() + 3 && line.substr(line.size() - 3) == u" ms" &&
                IsFixedThree(line.substr(kTime.size(), line.size() - kTime.size() - 3));
    } else if (StartsWith(line, u"Alternate resolution: ")) {
        known = IsDottedQuad(line.substr(22));
    } else if (line == u"Alternate 2 (W2KPro and up):") {
        known = true;
    } else {
        known = IsErrorLine(line);
    }
    Require(known, "a report line of no known form");
}

// True when the report shows the host (in its Name line).
bool CheckResolve(const Script& script, const Log& log, const std::vector<std::string>& legacyNames,
                  std::u16string_view host, bool alternate,
                  const corvane::ReportText& report, const std::u16string& lastUrl,
                  const std::u16string& lastUrlBefore, const corvane::ResolveSummary& summary) {
    const std::u16string& text = report.Text();
    // The resolvers see the host as a C string: up to its first NUL.
    const std::u16string_view cHost = host.substr(0, host.find(u'\0'));
    const std::optional<std::string> utf8 = ToUtf8(cHost);
    const bool dnsStage = script.majorVersion >= 5 && script.dnsModule == DnsModule::Complete;

    if (!alternate && (!utf8 || utf8->size() > 1023)) {
        const std::u16string expected =
            u"Error converting hostname: " + std::u16string(utf8 ? u"122" : u"1113") + u"\r\n";
        Require(text == expected, "the conversion error is not the whole report");
        Require(log.addrInfoCalls == 0 && legacyNames.empty() && log.dnsQueryCalls == 0,
                "a resolver ran after the conversion error");
        Require(lastUrl == lastUrlBefore, "the last URL changed after the conversion error");
        CheckTerminalText(text);
        return false;
    }

    const std::u16string nameLine = u"Name: \"" + std::u16string(host) + u"\"\r\n";
    Require(StartsWith(text, nameLine), "the report does not start with the Name line");
    const std::vector<std::u16string_view> lines = ReportLines(std::u16string_view(text).substr(nameLine.size()));
    int addressLines = 0;
    std::size_t timeLines = 0;
    std::size_t queryHeaders = 0;
    for (const std::u16string_view line : lines) {
        CheckResolveLine(line);
        addressLines += StartsWith(line, u"Addr (") || StartsWith(line, u"Alternate resolution: ") ? 1 : 0;
        timeLines += StartsWith(line, u"Time: ") ? 1 : 0;
        queryHeaders += StartsWith(line, u"Alternate 2 ") ? 1 : 0;
    }
    Require(summary.addressLines == addressLines, "the summary miscounts the address lines");
    Require(timeLines == (alternate ? 0u : 1u) + (dnsStage ? 1u : 0u), "a stage without its Time line");
    Require(queryHeaders == (dnsStage ? 1u : 0u), "the query stage header");

    if (alternate) {
        Require(log.addrInfoCalls == 0 && legacyNames.empty(), "a resolver ran in alternate mode");
    } else {
        Require(log.addrInfoCalls == 1 && log.addrInfoName == *utf8, "getaddrinfo did not get the host");
        Require(legacyNames == std::vector<std::string>{*utf8}, "gethostbyname did not get the host");
    }
    Require(log.dnsQueryCalls == (dnsStage ? 1 : 0), "the query stage ran where it cannot, or not where it can");
    if (dnsStage) {
        Require(log.dnsQueryName == cHost, "the DNS query did not get the host");
    }
    Require(log.addrInfoListsFreed == log.addrInfoListsOut, "an address list was not freed exactly once");
    Require(log.recordListsFreed == log.recordListsOut, "a record list was not freed exactly once");

    // The last URL follows the system resolver's last IPv4 address.
    std::u16string expectedUrl = lastUrlBefore;
    if (!alternate && script.addrInfoResult == 0) {
        for (const ScriptedEntry& entry : script.entries) {
            if (entry.family == sys::AF_INET) {
                sys::DWORD address;
                std::memcpy(&address, entry.address, 4);
                expectedUrl = u"http://" + Dotted(address) + u"/";
            }
        }
    }
    Require(lastUrl == expectedUrl, "the last URL");

    CheckTerminalText(text);
    return true;
}

// --- Hop and Own IP lines ---------------------------------------------------------------------

// "<name> [a.b.c.d]" where the reverse look-up gives a name that converts, else "a.b.c.d".
std::u16string ExpectedTail(const std::map<sys::DWORD, std::string>& reverse, sys::DWORD address) {
    const auto it = reverse.find(address);
    if (it != reverse.end()) {
        const std::optional<std::u16string> name = FromUtf8(it->second);
        if (name && name->size() < 1024) {
            return *name + u" [" + Dotted(address) + u"]";
        }
    }
    return Dotted(address);
}

void CheckHopLine(int hop, const corvane::HopResult& result, const std::map<sys::DWORD, std::string>& reverse) {
    const std::u16string line = corvane::HopLine(hop, result);
    Require(ReportLines(line).size() == 1, "a hop line is not one line");
    const std::u16string prefix = u"  " + Widen(std::to_string(hop)) + u"\t";
    Require(StartsWith(line, prefix), "hop line prefix");
    std::u16string_view rest = std::u16string_view(line).substr(prefix.size());
    rest.remove_suffix(2);
    if (result.ErrorCode != 0) {
        static constexpr std::u16string_view kStars = u"*\t*\t*\tError: ";
        Require(StartsWith(rest, kStars) && IsMessageText(rest.substr(kStars.size())), "hop error line");
    } else {
        std::u16string expected;
        for (const sys::DWORD value : {result.Minimum, result.Average, result.Maximum}) {
            expected += Widen(std::to_string(static_cast<std::int32_t>(value))) + u" ms\t";
        }
        expected += ExpectedTail(reverse, result.Address);
        Require(rest == expected, "hop line times, name or address");
    }
    CheckTerminalText(line);
}

void CheckOwnAddressLine(int index, sys::DWORD address, const std::map<sys::DWORD, std::string>& reverse) {
    const std::u16string line = corvane::OwnAddressLine(index, address);
    const std::u16string expected =
        u"  " + Widen(std::to_string(std::int64_t{index} + 1)) + u"\t" + ExpectedTail(reverse, address) + u"\r\n";
    Require(line == expected, "Own IP line");
    CheckTerminalText(line);
}

std::u16string HostText(FuzzedDataProvider& input, bool wide) {
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    std::u16string host;
    if (wide) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            host += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        }
    } else {
        host.assign(bytes.begin(), bytes.end());
    }
    return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    const bool ipv4Only = (flags & 0x01) != 0;
    const bool ipv6Only = (flags & 0x02) != 0;
    const bool alternate = (flags & 0x04) != 0;
    const bool wideHost = (flags & 0x08) != 0;

    Script script = ReadScript(input);

    // The hop and Own IP lines, with their reverse names.
    const int hop = input.ConsumeIntegral<int>();
    corvane::HopResult hopResult;
    hopResult.ErrorCode = input.ConsumeBool() ? input.ConsumeIntegral<sys::DWORD>() : 0;
    hopResult.Address = input.ConsumeIntegral<sys::DWORD>();
    hopResult.Minimum = input.ConsumeIntegral<sys::DWORD>();
    hopResult.Average = input.ConsumeIntegral<sys::DWORD>();
    hopResult.Maximum = input.ConsumeIntegral<sys::DWORD>();
    // Index counts from 0, one per address of the host; its line shows index + 1 as an int.
    const int ownIndex = input.ConsumeIntegralInRange(0, INT_MAX - 1);
    const auto ownAddress = input.ConsumeIntegral<sys::DWORD>();
    std::map<sys::DWORD, std::string> reverse;
    for (const sys::DWORD address : {hopResult.Address, ownAddress}) {
        if (input.ConsumeBool()) {
            reverse[address] = SystemName(input, 64);
        }
    }

    const std::u16string host = HostText(input, wideHost);

    bool hostShown = false;
    {
        corvane::testing::FakeResolver fake;
        Install(script, fake);
        for (const auto& [address, name] : reverse) {
            fake.AddReverse(*ToUtf8(Dotted(address)), name);
        }
        // The legacy resolver knows the host by its UTF-8 form, as the report hands it over.
        const std::optional<std::string> utf8Host = ToUtf8(std::u16string_view(host).substr(0, host.find(u'\0')));
        if (script.legacyAddress && utf8Host) {
            fake.AddHost(*utf8Host, {*ToUtf8(Dotted(*script.legacyAddress))});
        }

        corvane::ReportText report;
        report.Assign(u"an earlier report\r\n");
        const std::u16string lastUrlBefore = u"http://192.0.2.99/";
        std::u16string lastUrl = lastUrlBefore;
        corvane::ResolveSummary summary;
        corvane::ResolveHostName(host, ipv4Only, ipv6Only, alternate, report, lastUrl, &summary);
        hostShown = CheckResolve(script, ReadLog(fake), fake.HostByNameCalls(), host, alternate, report, lastUrl,
                                 lastUrlBefore, summary);

        CheckHopLine(hop, hopResult, reverse);
        CheckOwnAddressLine(ownIndex, ownAddress, reverse);
    }

    // The raw host text as a report of its own, where the report did not already show it,
    // and as the piece of the Name line that corvane-cli prints.
    if (!hostShown) {
        CheckTerminalText(host);
    }
    CheckInLineText(host);
    return 0;
}
