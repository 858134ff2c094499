#pragma once

// The origin AS of the addresses a run meets, from the public IP-to-ASN zones in the DNS
// (the ones mtr and trippy read): a TXT record under origin.asn.cymru.com (IPv4, octets
// reversed) or origin6.asn.cymru.com (IPv6, 32 nibbles reversed) names the origin AS, and
// one under AS<number>.asn.cymru.com names the AS. The queries go through the DNS client
// library's DnsQuery_W, as the Resolve report's direct query does.
//
// Look-ups run in the background on a few threads of their own; asking for an address and
// looking for its answer never wait. Every answer is outside input: a record is read only in
// the form the zones give, and the text kept of it is bounded and free of control characters.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ip_address.h"
#include "sys/dnsapi.h"
#include "sys/modules.h"

namespace corvane {

class WorkerThread;

struct AsInfo {
    std::uint32_t number = 0;
    // The AS's name as its zone gives it; empty while the name is not in, and for good when
    // it has none or its look-up failed.
    std::u16string name;
};

struct AsLookupOptions {
    // From Request (or, for an AS's name, from the origin answer) until the answer must be
    // in; an answer that comes later is not taken.
    std::chrono::milliseconds deadline{3000};
    // Look-up threads at the most; more requests wait their turn (and their deadline).
    std::size_t threads = 4;
    // Distinct addresses looked up in a run; later ones get no answer.
    std::size_t maxAddresses = 256;
    // IPv4 name servers to ask (network order), as DnsQuery_W's extra argument takes them;
    // empty: the system's.
    std::vector<sys::IP4_ADDRESS> servers;
};

// One run's look-ups. Each address is looked up once, and each AS's name once, however often
// they are asked for. An address without an answer (private ranges included: the zone's
// server decides, so a lab's own server can answer for them), a name error, a server failure
// or refusal, silence past the deadline, or an answer not in the zone's form: no AsInfo.
// Request and Find may be called from any thread.
class AsLookup {
public:
    explicit AsLookup(AsLookupOptions options = {});
    // Abandons what is still pending, without waiting. A thread still inside a query holds
    // only the look-ups' plain shared state (no system handle), and the DNS library stays
    // loaded for the process while such a thread may still be inside it.
    ~AsLookup();
    AsLookup(const AsLookup&) = delete;
    AsLookup& operator=(const AsLookup&) = delete;

    // Starts the look-up of the address's origin AS (and then of that AS's name) unless it has
    // been asked for before. An address of no family is ignored.
    void Request(const IpAddress& address);

    // The address's AS once its origin answer is in; nothing until then, and nothing for good
    // when the look-up found nothing. The name follows when its own answer comes in.
    std::optional<AsInfo> Find(const IpAddress& address) const;

private:
    struct Shared;

    void StartThreadIfNeeded();
    static void Work(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> m_shared;
    sys::HMODULE m_module = nullptr;
    std::mutex m_threadsMutex;  // guards m_threads, which only the run's side touches
    std::vector<std::unique_ptr<WorkerThread>> m_threads;
};

// --- The zones' names and answers (for the service, and for its tests) ---------------------

// "1.2.0.192.origin.asn.cymru.com" for 192.0.2.1, and for an IPv6 address its 32 nibbles in
// reverse order, lower-case, under "origin6.asn.cymru.com". Empty for no address.
std::u16string OriginQueryName(const IpAddress& address);

// "AS64500.asn.cymru.com".
std::u16string AsNameQueryName(std::uint32_t asNumber);

// An origin record's text, "64500 | 192.0.2.0/24 | ZZ | arin | 2000-01-01": the first field
// holds one or more AS numbers separated by spaces (the first is taken), each 1 to 10 digits
// within 32 bits and not 0, and at least one more field follows. Anything else: nothing.
std::optional<std::uint32_t> ParseOriginAnswer(std::u16string_view text);

// An AS record's text, "64500 | ZZ | arin | 2000-01-01 | EXAMPLE-NET - Example Networks, ZZ":
// five fields at least, the first of them the AS asked about; the name is all after the
// fourth "|", trimmed, cleaned as AnswerText does and cut to kMaxAsNameLength. Nothing when
// the form does not hold or the name is empty.
std::optional<std::u16string> ParseAsNameAnswer(std::u16string_view text, std::uint32_t asNumber);

inline constexpr std::size_t kMaxAsNameLength = 255;  // UTF-16 units
// A record's text longer than this is no answer of the zone.
inline constexpr std::size_t kMaxAnswerTextLength = 1024;

// Text a name server sent, safe to show: every control character (C0, DEL, C1), line and
// paragraph separator, direction override and unpaired surrogate becomes U+FFFD, so no
// escape sequence or reordering reaches a terminal or a window.
std::u16string AnswerText(std::u16string_view text);

}  // namespace corvane
