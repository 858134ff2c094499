#pragma once

// A scripted ICMP echo library, registered in the module table under the library's names,
// for driving the binding and every outcome of an exchange, IPv4 and IPv6, without a network.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys/errors.h"
#include "sys/icmpapi.h"
#include "sys/modules.h"
#include "tests/support/module_hooks.h"

namespace corvane::testing {

// What one echo call of either family does, whatever the family: fail, or answer after
// a delay (or not before the calling thread's cancel event is set) with a status and a
// round trip. The program's own microsecond figure (IcmpLastRoundTripMicroseconds) is
// roundTripUs, or the milliseconds' worth when the script gives none.
struct ScriptedOutcome {
    sys::DWORD returnValue = 1;         // replies written; 0 means failure
    sys::DWORD lastError = 0;           // set when returnValue != 1
    sys::DWORD status = 0;
    sys::DWORD roundTrip = 0;           // milliseconds, in the reply record
    std::optional<std::uint64_t> roundTripUs;
    bool waitForCancel = false;         // block until the calling thread's cancel event is set
    std::chrono::milliseconds delay{0}; // answer after this long, unless cancelled first
    // What the program's IcmpLastNextHopMtu says after the call, answered or failed (0:
    // none, as Windows' library always has it).
    sys::DWORD nextHopMtu = 0;
};

// What one IcmpSendEcho call does.
struct ScriptedEcho : ScriptedOutcome {
    sys::IPAddr address = 0;            // the answering node (0: the destination)
    std::optional<std::vector<std::uint8_t>> data;  // echoed data; default: the request's data
    // Where the reply's Data points. A library that keeps to its contract places the data
    // in the reply buffer, after the reply record; the others stand for one that does not:
    // its data elsewhere (bytes of 0x45, as an echo of ours would be), a DataSize one byte
    // larger than the buffer's room (which is filled with 0x45), or no data at all.
    enum class DataPlace { InBuffer, Elsewhere, PastTheEnd, Null };
    DataPlace dataPlace = DataPlace::InBuffer;

    static ScriptedEcho Failure(sys::DWORD returnValue, sys::DWORD lastError) {
        ScriptedEcho echo;
        echo.returnValue = returnValue;
        echo.lastError = lastError;
        return echo;
    }
    static ScriptedEcho Answer(sys::DWORD roundTrip, sys::IPAddr from = 0, sys::DWORD status = 0) {
        ScriptedEcho echo;
        echo.roundTrip = roundTrip;
        echo.address = from;
        echo.status = status;
        return echo;
    }
    ScriptedEcho WithData(std::vector<std::uint8_t> bytes) const {
        ScriptedEcho echo = *this;
        echo.data = std::move(bytes);
        return echo;
    }
    ScriptedEcho WithMicroseconds(std::uint64_t microseconds) const {
        ScriptedEcho echo = *this;
        echo.roundTripUs = microseconds;
        return echo;
    }
};

// One IcmpSendEcho call as the library saw it.
struct SeenEcho {
    sys::IPAddr destination = 0;
    std::vector<std::uint8_t> request;
    sys::IP_OPTION_INFORMATION options{};
    sys::DWORD replySize = 0;
    sys::DWORD timeout = 0;
};

// What one Icmp6SendEcho2 call does: answer with a record (an echo reply, or a router's
// error answer, as Windows fills it: the answering node and the status), or fail.
struct ScriptedEcho6 : ScriptedOutcome {
    std::array<std::uint8_t, 16> address{};  // the answering node (all zero: the destination)

    static ScriptedEcho6 Failure(sys::DWORD lastError) {
        ScriptedEcho6 echo;
        echo.returnValue = 0;
        echo.lastError = lastError;
        return echo;
    }
    static ScriptedEcho6 Answer(sys::DWORD roundTrip, std::array<std::uint8_t, 16> from = {}, sys::DWORD status = 0) {
        ScriptedEcho6 echo;
        echo.roundTrip = roundTrip;
        echo.address = from;
        echo.status = status;
        return echo;
    }
    ScriptedEcho6 WithMicroseconds(std::uint64_t microseconds) const {
        ScriptedEcho6 echo = *this;
        echo.roundTripUs = microseconds;
        return echo;
    }
};

// One Icmp6SendEcho2 call as the library saw it.
struct SeenEcho6 {
    bool synchronous = false;  // neither event nor routine
    std::array<std::uint8_t, 16> destination{};
    sys::DWORD scopeId = 0;
    std::vector<std::uint8_t> request;
    sys::BYTE hopLimit = 0;
    sys::BYTE flags = 0;  // of the request's options (IP_FLAG_DF)
    sys::DWORD replySize = 0;
    sys::DWORD timeout = 0;
};

class FakeIcmpLibrary {
public:
    // Registers the fake under "Iphlpapi.dll" with the three IPv4 functions, the three
    // IPv6 ones and the program's microsecond and next-hop MTU figures, and hides "ICMP.DLL".
    FakeIcmpLibrary();
    ~FakeIcmpLibrary();

    void Script(std::vector<ScriptedEcho> echoes);
    void FailCreate(sys::DWORD lastError);
    void Script6(std::vector<ScriptedEcho6> echoes);
    void FailCreate6(sys::DWORD lastError);  // as Wine's stub does (ERROR_CALL_NOT_IMPLEMENTED)
    std::vector<SeenEcho6> Seen6();

    std::vector<SeenEcho> Seen();

    // Answers every call by what it asks, in place of the script: for callers whose echoes
    // run on several threads at once, in no fixed order. The responder runs on the
    // caller's thread, outside the fake's lock.
    void Respond(std::function<ScriptedEcho(const SeenEcho&)> responder);
    void Respond6(std::function<ScriptedEcho6(const SeenEcho6&)> responder);
    // The most echo calls (of either family) that were under way at one time.
    int MostInFlight();
    int Creates();
    int Closes();
    int OpenHandles();

    // The entry points, for tests that build modules of their own.
    static sys::FARPROC CreateEntry();
    static sys::FARPROC SendEntry();
    static sys::FARPROC CloseEntry();

private:
    std::unique_ptr<ScopedModule> m_module;
    std::unique_ptr<ScopedMissingModule> m_noIcmpDll;
};

}  // namespace corvane::testing
