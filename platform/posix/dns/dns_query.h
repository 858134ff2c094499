#pragma once

// The direct DNS query: one question sent with c-ares straight to the name servers,
// the answer read by the program's own parser into a DNS record list.

#include <string>
#include <vector>

#include "sys/dnsapi.h"

namespace sys::platform::dns {

// Each try waits kTimeoutMs for the first server and twice as long for the next try,
// so a silent server ends the query after about six seconds.
inline constexpr int kTimeoutMs = 2000;
inline constexpr int kTries = 2;

struct QueryOptions {
    // Server addresses, optionally with a port: "192.0.2.1", "192.0.2.1:5353", "[::1]:5353".
    std::vector<std::string> servers;
    int timeoutMs = kTimeoutMs;
    int tries = kTries;
};

// 0 and the answer records in answer order (records of class IN only), or a DNS status.
DNS_STATUS QueryRecords(LPCWSTR name, WORD type, const QueryOptions& options, DNS_RECORD** results);

// Frees the strings of a TXT record that QueryRecords built (DnsRecordListFree's part).
void FreeTexts(DNS_TXT_DATAW& txt);

}  // namespace sys::platform::dns
