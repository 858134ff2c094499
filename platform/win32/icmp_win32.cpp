// The ICMP echo library on Windows: the system's own, loaded at run time from the system
// folder ("Iphlpapi.dll", else "ICMP.DLL") the first time an entry is used.
//
// The program's IcmpSendEcho waits for its reply, but a Stop must end that wait at once, and
// the system's IcmpSendEcho cannot be interrupted (neither does closing the ICMP handle end
// an echo in flight everywhere). So each echo is sent with IcmpSendEcho2 and an event of its
// own, and the wait is on that event together with the calling thread's cancel event. An
// echo given up that way is still the system's: its request, reply buffer and event are
// kept until the system sets its event, and only then freed.

#include <cstddef>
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

// The system's library, bound once for the whole process and never unloaded: an echo given
// up on may still be under way in it.
struct IcmpLibrary {
    ::HMODULE module = nullptr;
    CreateFileFn* createFile = nullptr;
    SendEcho2Fn* sendEcho2 = nullptr;
    CloseHandleFn* closeHandle = nullptr;
    ParseRepliesFn* parseReplies = nullptr;
    DWORD loadError = ERROR_SUCCESS;  // why the library is not there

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
    std::vector<std::byte> request;
    // max_align_t storage, so the reply records at its start are properly aligned.
    std::vector<std::max_align_t> reply;
    DWORD replySize = 0;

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

// Echoes given up on (a cancel, or a system that outlived its timeout), kept until the
// system is done with them.
std::mutex g_abandonedLock;
std::vector<std::unique_ptr<PendingEcho>> g_abandoned;

void Abandon(std::unique_ptr<PendingEcho> echo) {
    std::lock_guard lock(g_abandonedLock);
    g_abandoned.push_back(std::move(echo));
}

void FreeFinishedEchoes() {
    std::vector<std::unique_ptr<PendingEcho>> finished;
    {
        std::lock_guard lock(g_abandonedLock);
        for (auto it = g_abandoned.begin(); it != g_abandoned.end();) {
            if ((*it)->Finished()) {
                finished.push_back(std::move(*it));
                it = g_abandoned.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Destroyed here, after the lock is let go.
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
    const bool closed = library.closeHandle(icmpHandle) != 0;
    if (!closed) {
        SetLastError(::GetLastError());
    }
    FreeFinishedEchoes();
    return closed ? TRUE : FALSE;
}

DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, void* requestData, WORD requestSize,
                   IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize, DWORD timeout) {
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
    const ::HANDLE cancel = ThreadCancelEvent();
    if (cancel != nullptr && ::WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0) {
        SetLastError(ERROR_CANCELLED);
        return 0;
    }

    auto echo = std::make_unique<PendingEcho>(requestData, requestSize, replySize);
    echo->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (echo->event == nullptr) {
        SetLastError(::GetLastError());
        return 0;
    }
    const DWORD sent = library.sendEcho2(icmpHandle, echo->event, nullptr, nullptr, destination,
                                         echo->request.data(), requestSize,
                                         reinterpret_cast<::IP_OPTION_INFORMATION*>(requestOptions),
                                         echo->ReplyBytes(), echo->replySize, timeout);
    if (sent == 0) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            // Refused before it was sent: the system holds nothing of it.
            SetLastError(error);
            return 0;
        }
    }

    const ::HANDLE waits[2] = {echo->event, cancel};
    const DWORD waited = ::WaitForMultipleObjects(cancel != nullptr ? 2 : 1, waits, FALSE, WaitLimit(timeout));
    if (waited != WAIT_OBJECT_0) {
        const DWORD error = waited == WAIT_OBJECT_0 + 1 ? ERROR_CANCELLED
                            : waited == WAIT_TIMEOUT    ? IP_REQ_TIMED_OUT
                                                        : ::GetLastError();
        Abandon(std::move(echo));
        SetLastError(error);
        return 0;
    }
    const DWORD replies = library.parseReplies(echo->ReplyBytes(), echo->replySize);
    if (replies == 0) {
        SetLastError(::GetLastError());
        return 0;
    }
    CopyReplies(*echo, replies, replyBuffer, replySize);
    return replies;
}

}  // namespace sys::platform
