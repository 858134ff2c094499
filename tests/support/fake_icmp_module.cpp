#include "tests/support/fake_icmp_module.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "sys/sync.h"

namespace corvane::testing {

namespace {

struct State {
    std::mutex mutex;
    std::deque<ScriptedEcho> script;
    std::optional<sys::DWORD> createFailure;
    std::vector<SeenEcho> seen;
    std::deque<ScriptedEcho6> script6;
    std::optional<sys::DWORD> createFailure6;
    std::vector<SeenEcho6> seen6;
    std::function<ScriptedEcho(const SeenEcho&)> responder;
    std::function<ScriptedEcho6(const SeenEcho6&)> responder6;
    int inFlight = 0;
    int mostInFlight = 0;
    int creates = 0;
    int closes = 0;
    int handleTag = 0;
};

State& TheState() {
    static State state;
    return state;
}

// Counts one echo call as under way for its lifetime.
struct InFlight {
    InFlight() {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        state.mostInFlight = std::max(state.mostInFlight, ++state.inFlight);
    }
    ~InFlight() {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        --state.inFlight;
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};

thread_local std::uint64_t t_lastRoundTrip = 0;
thread_local sys::DWORD t_lastNextHopMtu = 0;

// Waits out an echo's delay; false when the thread's cancel event ended the wait first.
bool WaitOut(std::chrono::milliseconds delay) {
    const auto due = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < due && !sys::ThreadCancelled()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !(sys::ThreadCancelled() && delay.count() > 0);
}

// The echo the call plays: the responder's answer to what it was asked, else the next of
// the script (a default answer once the script is done). Called with the lock held; the
// responder itself runs after it is let go.
template <typename Echo, typename Seen>
std::function<Echo(const Seen&)> Pick(std::deque<Echo>& script, const std::function<Echo(const Seen&)>& responder,
                                      Echo& echo) {
    if (!responder && !script.empty()) {
        echo = script.front();
        script.pop_front();
    }
    return responder;
}

// The part of a call that is the same for both families: the delay, the wait for the
// cancel, the failure. Nothing when the call is to write its answer (its microsecond
// figure then recorded); else what the call returns, with its last error set.
std::optional<sys::DWORD> PlayOut(const ScriptedOutcome& echo) {
    t_lastRoundTrip = 0;
    t_lastNextHopMtu = echo.nextHopMtu;
    if (!WaitOut(echo.delay)) {
        sys::SetLastError(sys::ERROR_CANCELLED);
        return 0;
    }
    if (echo.waitForCancel) {
        while (!sys::ThreadCancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        sys::SetLastError(sys::ERROR_CANCELLED);
        return 0;
    }
    if (echo.returnValue != 1) {
        sys::SetLastError(echo.lastError);
        return echo.returnValue;
    }
    t_lastRoundTrip = echo.roundTripUs.value_or(std::uint64_t{echo.roundTrip} * 1000);
    return std::nullopt;
}

std::uint64_t FakeLastRoundTrip() {
    return t_lastRoundTrip;
}

sys::DWORD FakeLastNextHopMtu() {
    return t_lastNextHopMtu;
}

sys::HANDLE FakeCreate() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.createFailure) {
        sys::SetLastError(*state.createFailure);
        return sys::INVALID_HANDLE_VALUE;
    }
    ++state.creates;
    return &state.handleTag;
}

sys::BOOL FakeClose(sys::HANDLE handle) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (handle != &state.handleTag) {
        return sys::FALSE;
    }
    ++state.closes;
    return sys::TRUE;
}

sys::DWORD FakeSend(sys::HANDLE, sys::IPAddr destination, void* requestData, sys::WORD requestSize,
                    sys::IP_OPTION_INFORMATION* options, void* replyBuffer, sys::DWORD replySize, sys::DWORD timeout) {
    State& state = TheState();
    const InFlight inFlight;
    ScriptedEcho echo;
    SeenEcho seen;
    std::function<ScriptedEcho(const SeenEcho&)> responder;
    {
        std::lock_guard lock(state.mutex);
        seen.destination = destination;
        const auto* request = static_cast<const std::uint8_t*>(requestData);
        seen.request.assign(request, request + requestSize);
        seen.options = *options;
        seen.replySize = replySize;
        seen.timeout = timeout;
        state.seen.push_back(seen);
        responder = Pick(state.script, state.responder, echo);
    }
    if (responder) {
        echo = responder(seen);
    }
    if (const std::optional<sys::DWORD> ended = PlayOut(echo)) {
        return *ended;
    }
    auto* reply = static_cast<sys::ICMP_ECHO_REPLY*>(replyBuffer);
    auto* dataArea = static_cast<std::uint8_t*>(replyBuffer) + sizeof(sys::ICMP_ECHO_REPLY);
    const std::vector<std::uint8_t> data =
        echo.data ? *echo.data
                  : std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(requestData),
                                              static_cast<const std::uint8_t*>(requestData) + requestSize);
    const std::size_t room = replySize - sizeof(sys::ICMP_ECHO_REPLY);
    const std::size_t copied = data.size() < room ? data.size() : room;
    if (copied > 0) {
        std::memcpy(dataArea, data.data(), copied);
    }
    *reply = sys::ICMP_ECHO_REPLY{};
    reply->Address = echo.address ? echo.address : destination;
    reply->Status = echo.status;
    reply->RoundTripTime = echo.roundTrip;
    reply->DataSize = static_cast<sys::WORD>(copied);
    reply->Data = dataArea;
    switch (echo.dataPlace) {
    case ScriptedEcho::DataPlace::InBuffer:
        break;
    case ScriptedEcho::DataPlace::Elsewhere: {
        static std::vector<std::uint8_t> elsewhere(0x10000, 0x45);
        reply->Data = elsewhere.data();
        break;
    }
    case ScriptedEcho::DataPlace::PastTheEnd:
        std::memset(dataArea, 0x45, room);
        reply->DataSize = static_cast<sys::WORD>(room + 1);
        break;
    case ScriptedEcho::DataPlace::Null:
        reply->Data = nullptr;
        break;
    }
    return 1;
}

sys::HANDLE FakeCreate6() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (state.createFailure6) {
        sys::SetLastError(*state.createFailure6);
        return sys::INVALID_HANDLE_VALUE;
    }
    ++state.creates;
    return &state.handleTag;
}

sys::DWORD FakeSend6(sys::HANDLE, sys::HANDLE event, sys::PIO_APC_ROUTINE* apcRoutine, void*, sys::SOCKADDR_IN6*,
                     sys::SOCKADDR_IN6* destination, void* requestData, sys::WORD requestSize,
                     sys::IP_OPTION_INFORMATION* options, void* replyBuffer, sys::DWORD replySize, sys::DWORD timeout) {
    State& state = TheState();
    const InFlight inFlight;
    ScriptedEcho6 echo;
    SeenEcho6 seen;
    std::function<ScriptedEcho6(const SeenEcho6&)> responder;
    {
        std::lock_guard lock(state.mutex);
        seen.synchronous = event == nullptr && apcRoutine == nullptr;
        std::memcpy(seen.destination.data(), destination->sin6_addr.u.Byte, 16);
        seen.scopeId = destination->sin6_scope_id;
        const auto* request = static_cast<const std::uint8_t*>(requestData);
        seen.request.assign(request, request + requestSize);
        seen.hopLimit = options != nullptr ? options->Ttl : 0;
        seen.flags = options != nullptr ? options->Flags : 0;
        seen.replySize = replySize;
        seen.timeout = timeout;
        state.seen6.push_back(seen);
        responder = Pick(state.script6, state.responder6, echo);
    }
    if (responder) {
        echo = responder(seen);
    }
    if (const std::optional<sys::DWORD> ended = PlayOut(echo)) {
        return *ended;
    }
    sys::ICMPV6_ECHO_REPLY reply{};
    const bool fromDestination =
        std::all_of(echo.address.begin(), echo.address.end(), [](std::uint8_t b) { return b == 0; });
    std::memcpy(reply.Address.sin6_addr, fromDestination ? seen.destination.data() : echo.address.data(), 16);
    reply.Address.sin6_scope_id = fromDestination ? seen.scopeId : 0;
    reply.Status = echo.status;
    reply.RoundTripTime = echo.roundTrip;
    std::memcpy(replyBuffer, &reply, sizeof reply);
    return 1;
}

sys::DWORD FakeParse6(void* replyBuffer, sys::DWORD replySize) {
    if (replyBuffer == nullptr || replySize < sizeof(sys::ICMPV6_ECHO_REPLY)) {
        sys::SetLastError(sys::ERROR_INVALID_PARAMETER);
        return 0;
    }
    sys::ICMPV6_ECHO_REPLY reply;
    std::memcpy(&reply, replyBuffer, sizeof reply);
    if (reply.Status != sys::IP_SUCCESS) {
        sys::SetLastError(reply.Status);
        return 0;
    }
    return 1;
}

}  // namespace

FakeIcmpLibrary::FakeIcmpLibrary() {
    State& state = TheState();
    {
        std::lock_guard lock(state.mutex);
        state.script.clear();
        state.createFailure.reset();
        state.seen.clear();
        state.creates = 0;
        state.closes = 0;
        state.script6.clear();
        state.createFailure6.reset();
        state.seen6.clear();
        state.responder = nullptr;
        state.responder6 = nullptr;
        state.inFlight = 0;
        state.mostInFlight = 0;
    }
    m_module = std::make_unique<ScopedModule>(sys::kIphlpapiModule,
                                              sys::ModuleEntries{{"IcmpCreateFile", CreateEntry()},
                                                                 {"IcmpSendEcho", SendEntry()},
                                                                 {"IcmpCloseHandle", CloseEntry()},
                                                                 {"Icmp6CreateFile", sys::AsFarProc(&FakeCreate6)},
                                                                 {"Icmp6SendEcho2", sys::AsFarProc(&FakeSend6)},
                                                                 {"Icmp6ParseReplies", sys::AsFarProc(&FakeParse6)},
                                                                 {"IcmpLastRoundTripMicroseconds",
                                                                  sys::AsFarProc(&FakeLastRoundTrip)},
                                                                 {"IcmpLastNextHopMtu",
                                                                  sys::AsFarProc(&FakeLastNextHopMtu)}});
    m_noIcmpDll = std::make_unique<ScopedMissingModule>(sys::kIcmpModule);
}

FakeIcmpLibrary::~FakeIcmpLibrary() = default;

void FakeIcmpLibrary::Script(std::vector<ScriptedEcho> echoes) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.script.assign(echoes.begin(), echoes.end());
}

void FakeIcmpLibrary::FailCreate(sys::DWORD lastError) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.createFailure = lastError;
}

void FakeIcmpLibrary::Script6(std::vector<ScriptedEcho6> echoes) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.script6.assign(echoes.begin(), echoes.end());
}

void FakeIcmpLibrary::FailCreate6(sys::DWORD lastError) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.createFailure6 = lastError;
}

void FakeIcmpLibrary::Respond(std::function<ScriptedEcho(const SeenEcho&)> responder) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.responder = std::move(responder);
}

void FakeIcmpLibrary::Respond6(std::function<ScriptedEcho6(const SeenEcho6&)> responder) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.responder6 = std::move(responder);
}

int FakeIcmpLibrary::MostInFlight() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.mostInFlight;
}

std::vector<SeenEcho6> FakeIcmpLibrary::Seen6() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.seen6;
}

std::vector<SeenEcho> FakeIcmpLibrary::Seen() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.seen;
}

int FakeIcmpLibrary::Creates() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.creates;
}

int FakeIcmpLibrary::Closes() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    return state.closes;
}

int FakeIcmpLibrary::OpenHandles() {
    return Creates() - Closes();
}

sys::FARPROC FakeIcmpLibrary::CreateEntry() {
    return sys::AsFarProc(&FakeCreate);
}

sys::FARPROC FakeIcmpLibrary::SendEntry() {
    return sys::AsFarProc(&FakeSend);
}

sys::FARPROC FakeIcmpLibrary::CloseEntry() {
    return sys::AsFarProc(&FakeClose);
}

}  // namespace corvane::testing
