// The ICMP echo library on Windows: the system's own, loaded at run time from the system
// folder ("Iphlpapi.dll", else "ICMP.DLL") the first time an entry is used.
//
// The program's IcmpSendEcho waits for its reply, but a Stop must end that wait at once, and
// the system's IcmpSendEcho cannot be interrupted (neither does closing the ICMP handle end
// an echo in flight everywhere). So each echo is sent with IcmpSendEcho2 and an event of its
// own, and the wait is on that event together with the calling thread's cancel event. An
// echo given up that way is still the system's: its request, reply buffer and event are
// kept until the system sets its event, and only then freed. The ICMP handle it was sent on
// is kept as long: a close of that handle is put off until the system is done with every
// echo given up on it, so the system never completes an echo on a closed handle, nor on a
// handle value that a later IcmpCreateFile was given again. What is kept this way is never
// freed at process exit, when other threads and the system may still be using it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/system_library.h"
#include "platform/win32/win32_impl.h"
#include "platform/win32/windows_headers.h"

namespace sys::platform {

static_assert(sizeof(IP_OPTION_INFORMATION) == sizeof(::IP_OPTION_INFORMATION));
static_assert(offsetof(IP_OPTION_INFORMATION, Ttl) == offsetof(::IP_OPTION_INFORMATION, Ttl));
static_assert(offsetof(IP_OPTION_INFORMATION, Tos) == offsetof(::IP_OPTION_INFORMATION, Tos));
static_assert(offsetof(IP_OPTION_INFORMATION, Flags) == offsetof(::IP_OPTION_INFORMATION, Flags));
static_assert(offsetof(IP_OPTION_INFORMATION, OptionsSize) == offsetof(::IP_OPTION_INFORMATION, OptionsSize));
static_assert(offsetof(IP_OPTION_INFORMATION, OptionsData) == offsetof(::IP_OPTION_INFORMATION, OptionsData));
static_assert(sizeof(ICMP_ECHO_REPLY) == sizeof(::ICMP_ECHO_REPLY));
static_assert(offsetof(ICMP_ECHO_REPLY, Address) == offsetof(::ICMP_ECHO_REPLY, Address));
static_assert(offsetof(ICMP_ECHO_REPLY, Status) == offsetof(::ICMP_ECHO_REPLY, Status));
static_assert(offsetof(ICMP_ECHO_REPLY, RoundTripTime) == offsetof(::ICMP_ECHO_REPLY, RoundTripTime));
static_assert(offsetof(ICMP_ECHO_REPLY, DataSize) == offsetof(::ICMP_ECHO_REPLY, DataSize));
static_assert(offsetof(ICMP_ECHO_REPLY, Reserved) == offsetof(::ICMP_ECHO_REPLY, Reserved));
static_assert(offsetof(ICMP_ECHO_REPLY, Data) == offsetof(::ICMP_ECHO_REPLY, Data));
static_assert(offsetof(ICMP_ECHO_REPLY, Options) == offsetof(::ICMP_ECHO_REPLY, Options));
static_assert(sizeof(IPAddr) == sizeof(::IPAddr));
// The IPv6 reply records are held to the Windows SDK's layout, which the system writes:
// IPV6_ADDRESS_EX is packed (a sockaddr_in6 without its family), and the echoed data follows
// the 36-byte reply record. mingw-w64's ipexport.h has IPV6_ADDRESS_EX unpacked and no
// ICMPV6_ECHO_REPLY at all, so the numbers stand here instead of its records.
static_assert(sizeof(IPV6_ADDRESS_EX) == 26);
static_assert(offsetof(IPV6_ADDRESS_EX, sin6_port) == 0);
static_assert(offsetof(IPV6_ADDRESS_EX, sin6_flowinfo) == 2);
static_assert(offsetof(IPV6_ADDRESS_EX, sin6_addr) == 6);
static_assert(offsetof(IPV6_ADDRESS_EX, sin6_scope_id) == 22);
static_assert(sizeof(ICMPV6_ECHO_REPLY) == 36);
static_assert(offsetof(ICMPV6_ECHO_REPLY, Address) == 0);
static_assert(offsetof(ICMPV6_ECHO_REPLY, Status) == 28);
static_assert(offsetof(ICMPV6_ECHO_REPLY, RoundTripTime) == 32);

namespace {

// An echo sent with an event keeps its I/O status block (a status and a count, each the size
// of a pointer) in its reply buffer, so that buffer has this much more room than the caller's.
constexpr DWORD kStatusBlockRoom = 2 * sizeof(void*);
// The system asks for room for one reply record, the whole request echoed back, and the 8
// bytes of an ICMP error message, whatever the caller reads of it.
constexpr DWORD kErrorMessageRoom = 8;
// The system ends an echo when its timeout runs out; this much longer, the wait gives up on
// it by itself rather than hang on a system that never answers.
constexpr DWORD kTimeoutGrace = 2000;

using CreateFileFn = ::HANDLE WINAPI();
using SendEcho2Fn = ::DWORD WINAPI(::HANDLE icmpHandle, ::HANDLE event, void* apcRoutine, void* apcContext,
                                   ::IPAddr destination, void* requestData, ::WORD requestSize,
                                   ::IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, ::DWORD replySize,
                                   ::DWORD timeout);
using CloseHandleFn = ::BOOL WINAPI(::HANDLE icmpHandle);
using ParseRepliesFn = ::DWORD WINAPI(void* replyBuffer, ::DWORD replySize);
using Icmp6SendEcho2Fn = ::DWORD WINAPI(::HANDLE icmpHandle, ::HANDLE event, void* apcRoutine, void* apcContext,
                                        ::sockaddr_in6* sourceAddress, ::sockaddr_in6* destinationAddress,
                                        void* requestData, ::WORD requestSize,
                                        ::IP_OPTION_INFORMATION* requestOptions, void* replyBuffer,
                                        ::DWORD replySize, ::DWORD timeout);

// The system's library, bound once for the whole process and never unloaded: an echo given
// up on may still be under way in it.
struct IcmpLibrary {
    ::HMODULE module = nullptr;
    CreateFileFn* createFile = nullptr;
    SendEcho2Fn* sendEcho2 = nullptr;
    CloseHandleFn* closeHandle = nullptr;
    ParseRepliesFn* parseReplies = nullptr;
    // The IPv6 functions, where the library has them (ICMP.DLL has not). Wine's has no
    // Icmp6ParseReplies; the program reads the reply record itself then.
    CreateFileFn* icmp6CreateFile = nullptr;
    Icmp6SendEcho2Fn* icmp6SendEcho2 = nullptr;
    ParseRepliesFn* icmp6ParseReplies = nullptr;
    bool ipHelper = false;  // the module is the IP helper library, not ICMP.DLL
    DWORD loadError = ERROR_SUCCESS;  // why the library is not there

    bool HasIcmp6() const { return icmp6CreateFile && icmp6SendEcho2; }

    bool Bound() const { return module != nullptr; }

    bool Bind(const wchar_t* name) {
        module = LoadSystemLibrary(name);
        if (module == nullptr) {
            loadError = ::GetLastError();
            return false;
        }
        createFile = SystemEntry<CreateFileFn>(module, "IcmpCreateFile");
        sendEcho2 = SystemEntry<SendEcho2Fn>(module, "IcmpSendEcho2");
        closeHandle = SystemEntry<CloseHandleFn>(module, "IcmpCloseHandle");
        parseReplies = SystemEntry<ParseRepliesFn>(module, "IcmpParseReplies");
        if (createFile && sendEcho2 && closeHandle && parseReplies) {
            icmp6CreateFile = SystemEntry<CreateFileFn>(module, "Icmp6CreateFile");
            icmp6SendEcho2 = SystemEntry<Icmp6SendEcho2Fn>(module, "Icmp6SendEcho2");
            icmp6ParseReplies = SystemEntry<ParseRepliesFn>(module, "Icmp6ParseReplies");
            ipHelper = ::lstrcmpiW(name, L"Iphlpapi.dll") == 0;
            return true;
        }
        ::FreeLibrary(module);
        *this = IcmpLibrary{};
        loadError = ERROR_PROC_NOT_FOUND;
        return false;
    }
};

const IcmpLibrary& Library() {
    static const IcmpLibrary library = [] {
        IcmpLibrary bound;
        if (!bound.Bind(L"Iphlpapi.dll")) {
            bound.Bind(L"ICMP.DLL");
        }
        return bound;
    }();
    return library;
}

// One echo handed to the system: everything the system may still write to or read from.
// What the system's reply buffer holds: at least what its documentation asks for, at least
// the caller's size, and the status block.
DWORD SystemReplySize(WORD requestSize, DWORD callerReplySize) {
    const DWORD documented = sizeof(::ICMP_ECHO_REPLY) + requestSize + kErrorMessageRoom;
    return (callerReplySize > documented ? callerReplySize : documented) + kStatusBlockRoom;
}

struct PendingEcho {
    ::HANDLE event = nullptr;
    ::HANDLE icmpHandle = nullptr;  // the ICMP handle the echo was sent on
    std::vector<std::byte> request;
    // max_align_t storage, so the reply records at its start are properly aligned.
    std::vector<std::max_align_t> reply;
    DWORD replySize = 0;
    // An IPv6 echo's addresses, kept with the rest for as long as the system may read them.
    ::sockaddr_in6 source{};
    ::sockaddr_in6 destination{};

    // The request buffer is never empty: an echo without data still hands the system a
    // valid pointer.
    PendingEcho(const void* requestData, WORD requestSize, DWORD callerReplySize)
        : request(requestSize > 0 ? requestSize : 1)
        , replySize(SystemReplySize(requestSize, callerReplySize)) {
        reply.resize((replySize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
        if (requestSize > 0) {
            std::memcpy(request.data(), requestData, requestSize);
        }
    }
    ~PendingEcho() {
        if (event != nullptr) {
            ::CloseHandle(event);
        }
    }
    PendingEcho(const PendingEcho&) = delete;
    PendingEcho& operator=(const PendingEcho&) = delete;

    std::byte* ReplyBytes() { return reinterpret_cast<std::byte*>(reply.data()); }
    bool Finished() const { return ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

// The calling thread's last answered echo's round trip in microseconds (0: none). The
// system's reply record carries whole milliseconds; this is the high-resolution counter
// from right before the system's echo call to the moment the wait sees its event set, so
// it includes the call's own overhead and the wake-up of this thread.
thread_local std::uint64_t t_lastRoundTrip = 0;

std::uint64_t CounterMicroseconds(const ::LARGE_INTEGER& from, const ::LARGE_INTEGER& to) {
    static const std::int64_t frequency = [] {
        ::LARGE_INTEGER ticks{};
        ::QueryPerformanceFrequency(&ticks);
        return ticks.QuadPart > 0 ? ticks.QuadPart : 1;
    }();
    const std::int64_t elapsed = to.QuadPart > from.QuadPart ? to.QuadPart - from.QuadPart : 0;
    // Whole seconds and the rest apart, so the product cannot overflow.
    return static_cast<std::uint64_t>(elapsed / frequency) * 1'000'000
           + static_cast<std::uint64_t>((elapsed % frequency) * 1'000'000 / frequency);
}

// Echoes given up on (a cancel, or a system that outlived its timeout), kept until the
// system is done with them, and the ICMP handles whose close waits for them. Allocated once
// and never destroyed: the static destructors at exit run while other threads (and the
// system, for an echo given up on) may still be at work.
struct Abandoned {
    std::mutex lock;
    std::vector<std::unique_ptr<PendingEcho>> echoes;
    std::vector<::HANDLE> closesDue;  // closed by the program, with an echo still out on them
};

Abandoned& AbandonedEchoes() {
    static Abandoned* const abandoned = new Abandoned;
    return *abandoned;
}

void Abandon(std::unique_ptr<PendingEcho> echo) {
    Abandoned& abandoned = AbandonedEchoes();
    std::lock_guard lock(abandoned.lock);
    abandoned.echoes.push_back(std::move(echo));
}

bool EchoOutOn(const Abandoned& abandoned, ::HANDLE icmpHandle) {
    return std::any_of(abandoned.echoes.begin(), abandoned.echoes.end(),
                       [&](const std::unique_ptr<PendingEcho>& echo) { return echo->icmpHandle == icmpHandle; });
}

// Frees the echoes the system is done with, and closes the handles that no echo is out on
// any more.
void FreeFinishedEchoes() {
    std::vector<std::unique_ptr<PendingEcho>> finished;
    std::vector<::HANDLE> closes;
    Abandoned& abandoned = AbandonedEchoes();
    {
        std::lock_guard lock(abandoned.lock);
        for (auto it = abandoned.echoes.begin(); it != abandoned.echoes.end();) {
            if ((*it)->Finished()) {
                finished.push_back(std::move(*it));
                it = abandoned.echoes.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = abandoned.closesDue.begin(); it != abandoned.closesDue.end();) {
            if (!EchoOutOn(abandoned, *it)) {
                closes.push_back(*it);
                it = abandoned.closesDue.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closed and destroyed here, after the lock is let go; the system has set the event of
    // every echo on these handles.
    for (const ::HANDLE handle : closes) {
        Library().closeHandle(handle);
    }
}

// True when the close of icmpHandle is put off: an echo given up on is still out on it.
bool PutOffClose(::HANDLE icmpHandle) {
    FreeFinishedEchoes();
    Abandoned& abandoned = AbandonedEchoes();
    std::lock_guard lock(abandoned.lock);
    if (!EchoOutOn(abandoned, icmpHandle)) {
        return false;
    }
    abandoned.closesDue.push_back(icmpHandle);
    return true;
}

// A pointer into the echo's own buffer, moved to the same place in the caller's; null when
// what it points at does not lie wholly within the part that is copied to the caller.
template <typename T>
T* Rebased(T* pointer, std::size_t length, const std::byte* from, std::byte* to, std::size_t copied) {
    const auto* bytes = reinterpret_cast<const std::byte*>(pointer);
    if (pointer == nullptr || bytes < from || length > copied
        || bytes - from > static_cast<std::ptrdiff_t>(copied - length)) {
        return nullptr;
    }
    return reinterpret_cast<T*>(to + (bytes - from));
}

// Hands the replies over to the caller's buffer, with their data pointers pointing into it.
void CopyReplies(PendingEcho& echo, DWORD replies, void* replyBuffer, DWORD replySize) {
    const std::byte* from = echo.ReplyBytes();
    auto* to = static_cast<std::byte*>(replyBuffer);
    std::memcpy(to, from, replySize);
    auto* records = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
    for (DWORD i = 0; i < replies && (i + 1) * sizeof(ICMP_ECHO_REPLY) <= replySize; ++i) {
        ICMP_ECHO_REPLY& record = records[i];
        record.Data = Rebased(record.Data, record.DataSize, from, to, replySize);
        if (record.Data == nullptr) {
            record.DataSize = 0;
        }
        record.Options.OptionsData =
            Rebased(record.Options.OptionsData, record.Options.OptionsSize, from, to, replySize);
        if (record.Options.OptionsData == nullptr) {
            record.Options.OptionsSize = 0;
        }
    }
}

DWORD WaitLimit(DWORD timeout) {
    return timeout >= INFINITE - kTimeoutGrace ? INFINITE : timeout + kTimeoutGrace;
}

// Hands the echo to the system with `send` (which passes it the echo's event and buffers)
// and waits for its event together with the calling thread's cancel event. True once the
// system has set the echo's event, with the echo's round trip in microseconds in
// `microseconds`; false with the cause as the last error, the echo then refused by the
// system or, when the wait gave up on it, abandoned to the system.
template <typename Send>
bool RunEcho(std::unique_ptr<PendingEcho>& echo, ::HANDLE icmpHandle, DWORD timeout, std::uint64_t& microseconds,
             Send send) {
    const ::HANDLE cancel = ThreadCancelEvent();
    if (cancel != nullptr && ::WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0) {
        SetLastError(ERROR_CANCELLED);
        return false;
    }
    echo->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (echo->event == nullptr) {
        SetLastError(::GetLastError());
        return false;
    }
    echo->icmpHandle = icmpHandle;
    ::LARGE_INTEGER sent{};
    ::QueryPerformanceCounter(&sent);
    if (send(*echo) == 0) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            // Refused before it was sent: the system holds nothing of it.
            SetLastError(error);
            return false;
        }
    }
    const ::HANDLE waits[2] = {echo->event, cancel};
    const DWORD waited = ::WaitForMultipleObjects(cancel != nullptr ? 2 : 1, waits, FALSE, WaitLimit(timeout));
    ::LARGE_INTEGER ended{};
    ::QueryPerformanceCounter(&ended);
    microseconds = CounterMicroseconds(sent, ended);
    if (waited != WAIT_OBJECT_0) {
        const DWORD error = waited == WAIT_OBJECT_0 + 1 ? ERROR_CANCELLED
                            : waited == WAIT_TIMEOUT    ? IP_REQ_TIMED_OUT
                                                        : ::GetLastError();
        Abandon(std::move(echo));
        SetLastError(error);
        return false;
    }
    return true;
}

// The statuses of an answer some node sent (an echo reply, or an ICMPv6 error about our
// request), as against the system's own failures (a timeout, a buffer too small).
bool IsIcmp6Answer(DWORD status) {
    switch (status) {
    case IP_SUCCESS:
    case IP_DEST_NO_ROUTE:
    case IP_DEST_ADDR_UNREACHABLE:
    case IP_DEST_PROHIBITED:
    case IP_DEST_PORT_UNREACHABLE:
    case IP_PACKET_TOO_BIG:
    case IP_HOP_LIMIT_EXCEEDED:
    case IP_REASSEMBLY_TIME_EXCEEDED:
    case IP_PARAMETER_PROBLEM:
    case IP_DEST_UNREACHABLE:
    case IP_TIME_EXCEEDED:
    case IP_BAD_HEADER:
    case IP_UNRECOGNIZED_NEXT_HEADER:
    case IP_ICMP_ERROR:
    case IP_DEST_SCOPE_MISMATCH:
        return true;
    default:
        return false;
    }
}

::sockaddr_in6 NativeAddress(const SOCKADDR_IN6* address) {
    ::sockaddr_in6 native{};
    if (address != nullptr) {
        std::memcpy(&native, address, sizeof native);
    } else {
        native.sin6_family = wsa::kAfInet6;  // unspecified: the system picks the source
    }
    return native;
}

}  // namespace

HANDLE IcmpCreateFile() {
    FreeFinishedEchoes();
    const IcmpLibrary& library = Library();
    if (!library.Bound()) {
        SetLastError(library.loadError);
        return INVALID_HANDLE_VALUE;
    }
    const ::HANDLE handle = library.createFile();
    if (handle == INVALID_HANDLE_VALUE) {
        SetLastError(::GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

BOOL IcmpCloseHandle(HANDLE icmpHandle) {
    const IcmpLibrary& library = Library();
    if (!library.Bound()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (PutOffClose(icmpHandle)) {
        return TRUE;  // the program is done with it; the system closes it once its echo ends
    }
    if (library.closeHandle(icmpHandle) == 0) {
        SetLastError(::GetLastError());
        return FALSE;
    }
    return TRUE;
}

DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, void* requestData, WORD requestSize,
                   IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize, DWORD timeout) {
    t_lastRoundTrip = 0;
    FreeFinishedEchoes();
    const IcmpLibrary& library = Library();
    if (!library.Bound()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Room for one reply record and the eight bytes an error answer may carry, as on
    // every platform.
    if (replyBuffer == nullptr || replySize < sizeof(ICMP_ECHO_REPLY) + 8
        || (requestData == nullptr && requestSize > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto echo = std::make_unique<PendingEcho>(requestData, requestSize, replySize);
    std::uint64_t microseconds = 0;
    const bool ended = RunEcho(echo, icmpHandle, timeout, microseconds, [&](PendingEcho& pending) {
        return library.sendEcho2(icmpHandle, pending.event, nullptr, nullptr, destination, pending.request.data(),
                                 requestSize, reinterpret_cast<::IP_OPTION_INFORMATION*>(requestOptions),
                                 pending.ReplyBytes(), pending.replySize, timeout);
    });
    if (!ended) {
        return 0;
    }
    const DWORD replies = library.parseReplies(echo->ReplyBytes(), echo->replySize);
    if (replies == 0) {
        SetLastError(::GetLastError());
        return 0;
    }
    CopyReplies(*echo, replies, replyBuffer, replySize);
    t_lastRoundTrip = microseconds;
    return replies;
}

HANDLE Icmp6CreateFile() {
    FreeFinishedEchoes();
    const IcmpLibrary& library = Library();
    if (!library.Bound() || !library.HasIcmp6()) {
        SetLastError(library.Bound() ? ERROR_PROC_NOT_FOUND : library.loadError);
        return INVALID_HANDLE_VALUE;
    }
    const ::HANDLE handle = library.icmp6CreateFile();
    if (handle == INVALID_HANDLE_VALUE) {
        SetLastError(::GetLastError());
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

DWORD Icmp6SendEcho2(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE* apcRoutine, void* apcContext,
                     SOCKADDR_IN6* sourceAddress, SOCKADDR_IN6* destinationAddress, void* requestData,
                     WORD requestSize, IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize,
                     DWORD timeout) {
    t_lastRoundTrip = 0;
    FreeFinishedEchoes();
    const IcmpLibrary& library = Library();
    if (!library.Bound() || !library.HasIcmp6()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (event != nullptr || apcRoutine != nullptr) {
        // The caller waits for this one itself: the system's own call, as it stands.
        ::sockaddr_in6 source = NativeAddress(sourceAddress);
        const DWORD result = library.icmp6SendEcho2(
            icmpHandle, event, reinterpret_cast<void*>(apcRoutine), apcContext, &source,
            reinterpret_cast<::sockaddr_in6*>(destinationAddress), requestData, requestSize,
            reinterpret_cast<::IP_OPTION_INFORMATION*>(requestOptions), replyBuffer, replySize, timeout);
        if (result == 0) {
            SetLastError(::GetLastError());
        }
        return result;
    }
    if (destinationAddress == nullptr || replyBuffer == nullptr || replySize < sizeof(ICMPV6_ECHO_REPLY) + 8
        || (requestData == nullptr && requestSize > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto echo = std::make_unique<PendingEcho>(requestData, requestSize, replySize);
    echo->source = NativeAddress(sourceAddress);
    echo->destination = NativeAddress(destinationAddress);
    std::uint64_t microseconds = 0;
    const bool ended = RunEcho(echo, icmpHandle, timeout, microseconds, [&](PendingEcho& pending) {
        return library.icmp6SendEcho2(icmpHandle, pending.event, nullptr, nullptr, &pending.source,
                                      &pending.destination, pending.request.data(), requestSize,
                                      reinterpret_cast<::IP_OPTION_INFORMATION*>(requestOptions),
                                      pending.ReplyBytes(), pending.replySize, timeout);
    });
    if (!ended) {
        return 0;
    }
    // Icmp6ParseReplies counts an echo reply only; a router's answer (hop limit exceeded,
    // unreachable) is as much an answer to the caller, so the record's status decides.
    ICMPV6_ECHO_REPLY record;
    std::memcpy(&record, echo->ReplyBytes(), sizeof record);
    if (!IsIcmp6Answer(record.Status)) {
        SetLastError(record.Status);
        return 0;
    }
    std::memcpy(replyBuffer, echo->ReplyBytes(), replySize);
    t_lastRoundTrip = microseconds;
    return 1;
}

std::uint64_t IcmpLastRoundTripMicroseconds() {
    return t_lastRoundTrip;
}

// Windows' echo records say that a don't-fragment echo was too big (IP_PACKET_TOO_BIG) but
// not the next-hop MTU the router gave, so there is never a figure to pass on.
DWORD IcmpLastNextHopMtu() {
    return 0;
}

DWORD Icmp6ParseReplies(void* replyBuffer, DWORD replySize) {
    const IcmpLibrary& library = Library();
    if (library.icmp6ParseReplies == nullptr) {
        // The library lacks it (Wine's): the record says what Windows' function would.
        if (replyBuffer == nullptr || replySize < sizeof(ICMPV6_ECHO_REPLY)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        ICMPV6_ECHO_REPLY record;
        std::memcpy(&record, replyBuffer, sizeof record);
        if (record.Status != IP_SUCCESS) {
            SetLastError(record.Status);
            return 0;
        }
        return 1;
    }
    const DWORD replies = library.icmp6ParseReplies(replyBuffer, replySize);
    if (replies == 0) {
        SetLastError(::GetLastError());
    }
    return replies;
}

UntypedEntry IpHelperEntry(const char* name) {
    const IcmpLibrary& library = Library();
    if (!library.Bound() || !library.ipHelper) {
        return nullptr;
    }
    return reinterpret_cast<UntypedEntry>(::GetProcAddress(library.module, name));
}

}  // namespace sys::platform
