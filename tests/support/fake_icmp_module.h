#pragma once

// A scripted ICMP echo library, registered in the module table under the library's names,
// for driving the binding and every outcome of an exchange without a network.

#include <chrono>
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

// What one IcmpSendEcho call does.
struct ScriptedEcho {
    sys::DWORD returnValue = 1;         // replies written; 0 means failure
    sys::DWORD lastError = 0;           // set when returnValue != 1
    sys::IPAddr address = 0;            // the answering node (0: the destination)
    sys::DWORD status = 0;
    sys::DWORD roundTrip = 0;
    std::optional<std::vector<std::uint8_t>> data;  // echoed data; default: the request's data
    bool waitForCancel = false;         // block until the calling thread's cancel event is set
    std::chrono::milliseconds delay{0}; // answer after this long, unless cancelled first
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
};

// One IcmpSendEcho call as the library saw it.
struct SeenEcho {
    sys::IPAddr destination = 0;
    std::vector<std::uint8_t> request;
    sys::IP_OPTION_INFORMATION options{};
    sys::DWORD replySize = 0;
    sys::DWORD timeout = 0;
};

class FakeIcmpLibrary {
public:
    // Registers the fake under "Iphlpapi.dll" with all three functions and hides "ICMP.DLL".
    FakeIcmpLibrary();
    ~FakeIcmpLibrary();

    void Script(std::vector<ScriptedEcho> echoes);
    void FailCreate(sys::DWORD lastError);

    std::vector<SeenEcho> Seen();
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
