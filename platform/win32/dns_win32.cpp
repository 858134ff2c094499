// The DNS client library on Windows: the system's DnsQuery_W, whose records are laid out
// otherwise than the program's (the system's carry flags and a reserved field before their
// data, 88 bytes in all). Each answer is copied into a list of the program's own records,
// which DnsRecordListFree frees; the system's list goes back to the system at once.
//
// DNSAPI is no KnownDLL, so it is not in the program's import table (where the loader would
// look for it beside the program first): it is bound from the system folder the first time
// a query is made, and kept for the life of the process.

#include <cstddef>
#include <cstring>
#include <new>

#include "platform/win32/system_library.h"
#include "platform/win32/win32_impl.h"
#include "platform/win32/windows_headers.h"

namespace sys::platform {

static_assert(sizeof(::DNS_RECORDW) == 88, "the system's record as this code reads it");
static_assert(sizeof(::DNS_A_DATA) == sizeof(DNS_A_DATA));
static_assert(sizeof(::DNS_PTR_DATAW) == sizeof(DNS_PTR_DATAW));
static_assert(offsetof(::DNS_TXT_DATAW, pStringArray) == offsetof(DNS_TXT_DATAW, pStringArray),
              "the count is read as the system lays it out");
static_assert(sizeof(::WCHAR) == sizeof(WCHAR));

namespace {

using DnsQueryFn = ::DNS_STATUS WINAPI(::PCWSTR name, ::WORD type, ::DWORD options, void* extra,
                                      ::PDNS_RECORD* results, void** reserved);
using DnsFreeFn = void WINAPI(void* data, ::DNS_FREE_TYPE freeType);

struct DnsLibrary {
    DnsQueryFn* query = nullptr;
    DnsFreeFn* free = nullptr;
    DWORD loadError = ERROR_SUCCESS;  // why the library is not there
};

const DnsLibrary& Library() {
    static const DnsLibrary library = [] {
        DnsLibrary bound;
        const ::HMODULE module = LoadSystemLibrary(L"dnsapi.dll");
        if (module == nullptr) {
            bound.loadError = static_cast<DWORD>(::GetLastError());
            return bound;
        }
        bound.query = SystemEntry<DnsQueryFn>(module, "DnsQuery_W");
        bound.free = SystemEntry<DnsFreeFn>(module, "DnsFree");
        if (bound.query == nullptr || bound.free == nullptr) {
            ::FreeLibrary(module);
            return DnsLibrary{nullptr, nullptr, ERROR_PROC_NOT_FOUND};
        }
        return bound;
    }();
    return library;
}

bool CarriesName(WORD type) {
    return type == DNS_TYPE_CNAME || type == DNS_TYPE_PTR;
}

// A copy of a zero-terminated wide text; null for null.
LPWSTR CopyText(const wchar_t* text) {
    if (text == nullptr) {
        return nullptr;
    }
    std::size_t length = 0;
    while (text[length] != L'\0') {
        ++length;
    }
    auto* copy = new WCHAR[length + 1];
    for (std::size_t i = 0; i <= length; ++i) {
        copy[i] = static_cast<WCHAR>(text[i]);
    }
    return copy;
}

void FreeTexts(DNS_TXT_DATAW& txt) {
    if (txt.pStringArray == nullptr) {
        return;
    }
    for (DWORD i = 0; i < txt.dwStringCount; ++i) {
        delete[] txt.pStringArray[i];
    }
    delete[] txt.pStringArray;
}

// The system's strings sit in an array that runs on past its record; the count says how far.
// The copy's count grows with each string copied, so a failure part way frees what is there.
void CopyTexts(const ::DNS_TXT_DATAW& system, DNS_TXT_DATAW& copy) {
    copy.dwStringCount = 0;
    copy.pStringArray = new LPWSTR[system.dwStringCount];
    for (DWORD i = 0; i < system.dwStringCount; ++i) {
        copy.pStringArray[i] = CopyText(system.pStringArray[i]);
        ++copy.dwStringCount;
    }
}

void FreeRecords(DNS_RECORD* list) {
    while (list != nullptr) {
        DNS_RECORD* next = list->pNext;
        delete[] list->pName;
        if (CarriesName(list->wType)) {
            delete[] list->Data.PTR.pNameHost;
        } else if (list->wType == DNS_TYPE_TEXT) {
            FreeTexts(list->Data.TXT);
        }
        delete list;
        list = next;
    }
}

// The program's records for the system's, in the same order; the data of a type the
// program does not read is left empty.
DNS_RECORD* CopyRecords(const ::DNS_RECORDW* system) {
    DNS_RECORD* head = nullptr;
    DNS_RECORD** tail = &head;
    try {
        for (; system != nullptr; system = system->pNext) {
            auto* record = new DNS_RECORD{};
            *tail = record;
            tail = &record->pNext;
            record->pName = CopyText(system->pName);
            record->wType = system->wType;
            record->dwTtl = system->dwTtl;
            if (system->wType == DNS_TYPE_A) {
                record->Data.A.IpAddress = system->Data.A.IpAddress;
                record->wDataLength = sizeof(DNS_A_DATA);
            } else if (system->wType == DNS_TYPE_AAAA) {
                std::memcpy(record->Data.AAAA.Ip6Address, &system->Data.AAAA.Ip6Address, 16);
                record->wDataLength = sizeof(DNS_AAAA_DATA);
            } else if (CarriesName(system->wType)) {
                record->Data.PTR.pNameHost = CopyText(system->Data.PTR.pNameHost);
                record->wDataLength = sizeof(DNS_PTR_DATAW);
            } else if (system->wType == DNS_TYPE_TEXT) {
                CopyTexts(system->Data.TXT, record->Data.TXT);
                record->wDataLength = sizeof(DNS_TXT_DATAW);
            }
        }
    } catch (const std::bad_alloc&) {
        FreeRecords(head);
        throw;
    }
    return head;
}

void FreeSystemRecords(::DNS_RECORDW* list) {
    if (list != nullptr) {
        Library().free(list, ::DnsFreeRecordList);
    }
}

}  // namespace

DNS_STATUS DnsQuery_W(LPCWSTR name, WORD type, DWORD options, void* extra, DNS_RECORD** results, void* reserved) {
    const DnsLibrary& library = Library();
    if (library.query == nullptr) {
        if (results != nullptr) {
            *results = nullptr;
        }
        return static_cast<DNS_STATUS>(library.loadError);
    }
    ::DNS_RECORDW* system = nullptr;
    // The prototype names the record of the build's character set; the W function fills
    // wide records whatever it is.
    const ::DNS_STATUS status = library.query(reinterpret_cast<const wchar_t*>(name), type, options,
                                             static_cast<::PIP4_ARRAY>(extra),
                                             results != nullptr ? reinterpret_cast<::PDNS_RECORD*>(&system) : nullptr,
                                             static_cast<void**>(reserved));
    if (results == nullptr) {
        return status;
    }
    *results = nullptr;
    if (status != 0) {
        // A failed query may still bring records (the zone's authority for a missing name);
        // the program reads none of them.
        FreeSystemRecords(system);
        return status;
    }
    try {
        *results = CopyRecords(system);
    } catch (const std::bad_alloc&) {
        FreeSystemRecords(system);
        return static_cast<DNS_STATUS>(ERROR_NOT_ENOUGH_MEMORY);
    }
    FreeSystemRecords(system);
    return status;
}

void DnsRecordListFree(DNS_RECORD* list, DNS_FREE_TYPE freeType) {
    (void)freeType;
    FreeRecords(list);
}

}  // namespace sys::platform
