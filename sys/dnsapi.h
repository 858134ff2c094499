#pragma once

// The DNS client library "DNSAPI", bound at run time by name: the query function and the
// record list it returns, with only the record fields the program reads.

#include "sys/types.h"

namespace sys {

using DNS_STATUS = LONG;
using IP4_ADDRESS = DWORD;  // network byte order

inline constexpr WORD DNS_TYPE_A = 1;
inline constexpr WORD DNS_TYPE_CNAME = 5;
inline constexpr WORD DNS_TYPE_TEXT = 16;
inline constexpr WORD DNS_TYPE_AAAA = 28;
inline constexpr DWORD DNS_QUERY_STANDARD = 0x00000000;
inline constexpr DWORD DNS_QUERY_BYPASS_CACHE = 0x00000008;

enum DNS_FREE_TYPE { DnsFreeFlat = 0, DnsFreeRecordList = 1 };

struct DNS_A_DATA {
    IP4_ADDRESS IpAddress;
};

struct DNS_AAAA_DATA {
    BYTE Ip6Address[16];  // network byte order
};

// The name servers a query goes to instead of the system's, passed as the query's extra
// argument.
struct IP4_ARRAY {
    DWORD AddrCount;
    IP4_ADDRESS AddrArray[1];
};

struct DNS_PTR_DATAW {
    LPWSTR pNameHost;
};

// A TXT record's character-strings, in order, each as zero-terminated wide text. The
// system's record holds the pointers in place (an array that runs on past the record); the
// program's records are all of one size, so here the field points to the array instead, and
// record->Data.TXT.pStringArray[i] reads the same in both.
struct DNS_TXT_DATAW {
    DWORD dwStringCount;
    LPWSTR* pStringArray;
};

struct DNS_RECORDW {
    DNS_RECORDW* pNext;
    LPWSTR pName;
    WORD wType;
    WORD wDataLength;
    DWORD dwTtl;
    union {
        DNS_A_DATA A;
        DNS_AAAA_DATA AAAA;
        DNS_PTR_DATAW CNAME;
        DNS_PTR_DATAW PTR;
        DNS_TXT_DATAW TXT;
    } Data;
};

using DNS_RECORD = DNS_RECORDW;

using PFN_DnsQuery_W = DNS_STATUS(LPCWSTR name, WORD type, DWORD options, void* extra, DNS_RECORD** results,
                                  void* reserved);
using PFN_DnsRecordListFree = void(DNS_RECORD* list, DNS_FREE_TYPE freeType);

inline constexpr char16_t kDnsApiModule[] = u"DNSAPI";

}  // namespace sys
