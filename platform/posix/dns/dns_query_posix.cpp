#include "platform/posix/dns/dns_query.h"

#include <ares.h>
#include <poll.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "platform/posix/dns/dns_message.h"
#include "platform/posix/dns/resolv_conf.h"
#include "platform/posix/posix_impl.h"
#include "platform/posix/utf8_posix.h"

namespace sys::platform::dns {

void FreeTexts(DNS_TXT_DATAW& txt) {
    for (DWORD i = 0; i < txt.dwStringCount; ++i) {
        delete[] txt.pStringArray[i];
    }
    delete[] txt.pStringArray;
}

namespace {

struct QueryState {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::uint8_t> answer;
};

void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    auto* state = static_cast<QueryState*>(arg);
    state->done = true;
    state->status = status;
    if (status == ARES_SUCCESS && abuf != nullptr && alen > 0) {
        state->answer.assign(abuf, abuf + alen);
    }
}

DWORD FromAresStatus(int status) {
    switch (status) {
    case ARES_ENODATA:
        return DNS_INFO_NO_RECORDS;
    case ARES_EFORMERR:
        return DNS_ERROR_RCODE_FORMAT_ERROR;
    case ARES_ESERVFAIL:
        return DNS_ERROR_RCODE_SERVER_FAILURE;
    case ARES_ENOTFOUND:
        return DNS_ERROR_RCODE_NAME_ERROR;
    case ARES_ENOTIMP:
        return DNS_ERROR_RCODE_NOT_IMPLEMENTED;
    case ARES_EREFUSED:
        return DNS_ERROR_RCODE_REFUSED;
    case ARES_ETIMEOUT:
        return ERROR_TIMEOUT;
    case ARES_ECONNREFUSED:
        return WSAECONNREFUSED;
    case ARES_ENOMEM:
        return ERROR_OUTOFMEMORY;
    case ARES_EBADNAME:
        return ERROR_INVALID_NAME;
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION:
        return ERROR_CANCELLED;
    default:
        return DNS_ERROR_BAD_PACKET;
    }
}

// A response code in the answer, as Windows numbers them: 9000 + the code.
DWORD FromRcode(std::uint8_t rcode) {
    return rcode == 0 ? ERROR_SUCCESS : 9000u + rcode;
}

// Initialises c-ares on the first query and remembers only a success: after a failure the
// query fails with the reason, and the next one tries again.
int InitLibrary() {
    static std::mutex mutex;
    static bool initialised = false;
    std::lock_guard lock(mutex);
    if (!initialised) {
        const int status = ares_library_init(ARES_LIB_INIT_ALL);
        if (status != ARES_SUCCESS) {
            return status;
        }
        initialised = true;
    }
    return ARES_SUCCESS;
}

struct ChannelDeleter {
    void operator()(ares_channel channel) const { ares_destroy(channel); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

Channel OpenChannel(const QueryOptions& options, DWORD* status) {
    ares_options aresOptions{};
    int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS;
    aresOptions.timeout = options.timeoutMs;
    aresOptions.tries = options.tries;
    // NOCHECKRESP hands every answer, refusals and server failures included, to the
    // program's own parser, which turns its response code into the status; otherwise
    // those answers would be reported as a refused connection.
    aresOptions.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | ARES_FLAG_NOCHECKRESP;
#if ARES_VERSION >= 0x011700
    // Versions with an answer cache of their own would otherwise answer from it.
    aresOptions.qcache_max_ttl = 0;
    mask |= ARES_OPT_QUERY_CACHE;
#endif
    ares_channel raw = nullptr;
    if (ares_init_options(&raw, &aresOptions, mask) != ARES_SUCCESS) {
        *status = ERROR_OUTOFMEMORY;
        return nullptr;
    }
    Channel channel(raw);
    std::string csv;
    for (const auto& server : options.servers) {
        if (!csv.empty()) {
            csv += ',';
        }
        csv += server;
    }
    if (ares_set_servers_ports_csv(channel.get(), csv.c_str()) != ARES_SUCCESS) {
        *status = DNS_ERROR_NO_DNS_SERVERS;
        return nullptr;
    }
    return channel;
}

void RunUntilDone(ares_channel channel, QueryState& state) {
    while (!state.done) {
        ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
        const int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t count = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            const bool readable = ARES_GETSOCK_READABLE(bits, i);
            const bool writable = ARES_GETSOCK_WRITABLE(bits, i);
            if (!readable && !writable) {
                continue;
            }
            fds[count].fd = sockets[i];
            fds[count].events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
            fds[count].revents = 0;
            ++count;
        }
        timeval wait{};
        timeval* next = ares_timeout(channel, nullptr, &wait);
        if (count == 0 && next == nullptr) {
            // Nothing to wait for and no answer: the query cannot finish any more.
            state.done = true;
            state.status = ARES_ETIMEOUT;
            break;
        }
        const int waitMs = next ? static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000) : 100;
        const int ready = poll(fds, count, waitMs);
        if (ready <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            const bool in = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            const bool out = (fds[i].revents & POLLOUT) != 0;
            ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
}

LPWSTR NewWideText(const std::string& utf8) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (units <= 0) {
        return nullptr;
    }
    auto* text = new WCHAR[static_cast<std::size_t>(units)];
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, text, units);
    return text;
}

// A TXT string is bytes, with no character set of its own: UTF-8 where it is well formed, a
// U+FFFD for each byte that is not, and for a zero byte too, which would otherwise end the
// wide text early.
LPWSTR NewWideTextFromBytes(const std::string& bytes) {
    std::u16string wide;
    DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), wide, IllFormedUtf8::Replace);
    auto* text = new WCHAR[wide.size() + 1];
    for (std::size_t i = 0; i < wide.size(); ++i) {
        text[i] = wide[i] == u'\0' ? u'\uFFFD' : wide[i];
    }
    text[wide.size()] = u'\0';
    return text;
}

DNS_TXT_DATAW NewTexts(const std::vector<std::string>& texts) {
    DNS_TXT_DATAW txt{0, new LPWSTR[texts.size()]};
    try {
        for (const std::string& text : texts) {
            txt.pStringArray[txt.dwStringCount] = NewWideTextFromBytes(text);
            ++txt.dwStringCount;
        }
    } catch (...) {
        FreeTexts(txt);
        throw;
    }
    return txt;
}

DNS_RECORD* BuildRecordList(const std::vector<Record>& answers) {
    DNS_RECORD* head = nullptr;
    DNS_RECORD** tail = &head;
    for (const auto& answer : answers) {
        if (answer.klass != kClassIn) {
            continue;
        }
        auto* record = new DNS_RECORD{};
        record->wType = answer.type;
        record->dwTtl = answer.ttl;
        record->pName = NewWideText(answer.name);
        if (answer.type == kTypeA) {
            std::memcpy(&record->Data.A.IpAddress, answer.address.data(), 4);
            record->wDataLength = sizeof(DNS_A_DATA);
        } else if (answer.type == kTypeAaaa) {
            std::memcpy(record->Data.AAAA.Ip6Address, answer.address6.data(), 16);
            record->wDataLength = sizeof(DNS_AAAA_DATA);
        } else if (answer.type == kTypeCname) {
            record->Data.CNAME.pNameHost = NewWideText(answer.target);
            record->wDataLength = sizeof(DNS_PTR_DATAW);
        } else if (answer.type == kTypeTxt) {
            record->Data.TXT = NewTexts(answer.texts);
            record->wDataLength = sizeof(DNS_TXT_DATAW);
        }
        *tail = record;
        tail = &record->pNext;
    }
    return head;
}

}  // namespace

DNS_STATUS QueryRecords(LPCWSTR name, WORD type, const QueryOptions& options, DNS_RECORD** results) {
    if (results == nullptr) {
        return static_cast<DNS_STATUS>(ERROR_INVALID_PARAMETER);
    }
    *results = nullptr;
    if (name == nullptr) {
        return static_cast<DNS_STATUS>(ERROR_INVALID_NAME);
    }
    // The name goes on the wire as UTF-8; a text that has no UTF-8 form is no DNS name.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return static_cast<DNS_STATUS>(ERROR_INVALID_NAME);
    }
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.pop_back();

    // c-ares sets the transaction id of its own; the one given here is only a placeholder.
    auto query = BuildQuery(utf8, type, 0);
    if (!query) {
        return static_cast<DNS_STATUS>(ERROR_INVALID_NAME);
    }
    if (options.servers.empty()) {
        return static_cast<DNS_STATUS>(DNS_ERROR_NO_DNS_SERVERS);
    }

    if (const int initStatus = InitLibrary(); initStatus != ARES_SUCCESS) {
        return static_cast<DNS_STATUS>(initStatus == ARES_ENOMEM ? ERROR_OUTOFMEMORY : WSASYSNOTREADY);
    }
    DWORD status = ERROR_SUCCESS;
    Channel channel = OpenChannel(options, &status);
    if (!channel) {
        return static_cast<DNS_STATUS>(status);
    }
    QueryState state;
    ares_send(channel.get(), query->data(), static_cast<int>(query->size()), OnAnswer, &state);
    RunUntilDone(channel.get(), state);
    channel.reset();

    if (state.status != ARES_SUCCESS) {
        return static_cast<DNS_STATUS>(FromAresStatus(state.status));
    }
    auto response = ParseResponse(std::span<const std::uint8_t>(state.answer));
    if (!response) {
        return static_cast<DNS_STATUS>(DNS_ERROR_BAD_PACKET);
    }
    if (response->rcode != 0) {
        return static_cast<DNS_STATUS>(FromRcode(response->rcode));
    }
    DNS_RECORD* list = BuildRecordList(response->answers);
    if (list == nullptr) {
        return static_cast<DNS_STATUS>(DNS_INFO_NO_RECORDS);
    }
    *results = list;
    return 0;
}

}  // namespace sys::platform::dns

namespace sys::platform {

// Every query goes to the servers directly; there is no cache here to bypass, so the
// options ask for nothing this query does not already do. extra, as on Windows, may name
// the IPv4 servers to ask instead of the system's.
DNS_STATUS DnsQuery_W(LPCWSTR name, WORD type, DWORD options, void* extra, DNS_RECORD** results,
                      void* reserved) {
    (void)options;
    (void)reserved;
    dns::QueryOptions queryOptions;
    if (const auto* servers = static_cast<const IP4_ARRAY*>(extra); servers != nullptr && servers->AddrCount > 0) {
        const IP4_ADDRESS* addresses = servers->AddrArray;
        for (DWORD i = 0; i < servers->AddrCount; ++i) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&addresses[i]);
            queryOptions.servers.push_back(std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "."
                                           + std::to_string(bytes[2]) + "." + std::to_string(bytes[3]));
        }
    } else {
        for (auto& server : dns::DirectServers()) {
            const bool ipv6 = server.find(':') != std::string::npos;
            queryOptions.servers.push_back(ipv6 ? "[" + server + "]" : server);
        }
    }
    return dns::QueryRecords(name, type, queryOptions, results);
}

void DnsRecordListFree(DNS_RECORD* list, DNS_FREE_TYPE freeType) {
    (void)freeType;
    while (list) {
        DNS_RECORD* next = list->pNext;
        delete[] list->pName;
        if (list->wType == DNS_TYPE_CNAME) {
            delete[] list->Data.CNAME.pNameHost;
        } else if (list->wType == DNS_TYPE_TEXT) {
            dns::FreeTexts(list->Data.TXT);
        }
        delete list;
        list = next;
    }
}

}  // namespace sys::platform
