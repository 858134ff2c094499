// Kernel handles (events and started programs) on this machine: what a closed, foreign or
// stale handle does, and a real program started hidden and waited for. Under the address
// sanitizer a handle that is read behind its pointer shows up here as a bad read.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "sys/errors.h"
#include "sys/icmpapi.h"
#include "sys/modules.h"
#include "sys/process.h"
#include "sys/sync.h"

namespace {

sys::HANDLE NewEvent() {
    return sys::CreateEventW(nullptr, sys::TRUE, sys::FALSE, nullptr);
}

// Starts `commandLine` hidden, as Clear Cache does.
bool Start(const std::u16string& commandLine, sys::PROCESS_INFORMATION& process) {
    sys::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = sys::STARTF_USESHOWWINDOW;
    startup.wShowWindow = sys::SW_HIDE;
    std::u16string buffer = commandLine;
    process = sys::PROCESS_INFORMATION{};
    return sys::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, sys::FALSE, sys::DETACHED_PROCESS, nullptr,
                               nullptr, &startup, &process) != sys::FALSE;
}

void ExpectInvalidHandle(sys::BOOL result, const char* what) {
    EXPECT_FALSE(result) << what;
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_HANDLE) << what;
}

TEST(Handles, ASecondCloseIsRefusedAndTheClosedHandleIsDead) {
    sys::HANDLE event = NewEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(sys::CloseHandle(event));
    sys::SetLastError(0);
    ExpectInvalidHandle(sys::CloseHandle(event), "event closed twice");
    ExpectInvalidHandle(sys::SetEvent(event), "closed event set");

    sys::PROCESS_INFORMATION process{};
    ASSERT_TRUE(Start(u"true", process));
    EXPECT_EQ(sys::WaitForSingleObject(process.hProcess, sys::INFINITE), sys::WAIT_OBJECT_0);
    EXPECT_TRUE(sys::CloseHandle(process.hProcess));
    ExpectInvalidHandle(sys::CloseHandle(process.hProcess), "process closed twice");
    sys::SetLastError(0);
    EXPECT_EQ(sys::WaitForSingleObject(process.hProcess, sys::INFINITE), sys::WAIT_FAILED);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_HANDLE);
}

TEST(Handles, PointersThatNoCallHandedOutAreRefusedUnread) {
    // A block too small to hold any object, a value on the stack, the two null handles and a
    // pointer into the middle of a live handle: none is ever taken for a handle.
    auto tiny = std::make_unique<char>('x');
    sys::HANDLE live = NewEvent();
    ASSERT_NE(live, nullptr);
    int onTheStack = 0;
    for (sys::HANDLE foreign : {static_cast<sys::HANDLE>(tiny.get()), static_cast<sys::HANDLE>(&onTheStack),
                                static_cast<sys::HANDLE>(nullptr), sys::INVALID_HANDLE_VALUE,
                                static_cast<sys::HANDLE>(static_cast<char*>(live) + 1)}) {
        sys::SetLastError(0);
        ExpectInvalidHandle(sys::CloseHandle(foreign), "foreign pointer closed");
        ExpectInvalidHandle(sys::SetEvent(foreign), "foreign pointer set");
    }
    EXPECT_EQ(*tiny, 'x');
    EXPECT_EQ(onTheStack, 0);
    // The live event was not disturbed by the foreign closes.
    EXPECT_TRUE(sys::SetEvent(live));
    EXPECT_TRUE(sys::CloseHandle(live));
}

// The ICMP library's handles live in the same table: a second close, or a close of a handle
// of another kind, is refused, and the other handle stays usable.
TEST(Handles, IcmpHandlesAreCheckedTheSameWay) {
    sys::HMODULE library = sys::LoadLibraryW(sys::kIphlpapiModule);
    ASSERT_NE(library, nullptr);
    auto* create = reinterpret_cast<sys::PFN_IcmpCreateFile*>(sys::GetProcAddress(library, "IcmpCreateFile"));
    auto* send = reinterpret_cast<sys::PFN_IcmpSendEcho*>(sys::GetProcAddress(library, "IcmpSendEcho"));
    auto* close = reinterpret_cast<sys::PFN_IcmpCloseHandle*>(sys::GetProcAddress(library, "IcmpCloseHandle"));
    ASSERT_TRUE(create && send && close);
    sys::HANDLE icmp = create();
    if (icmp == sys::INVALID_HANDLE_VALUE) {
        sys::FreeLibrary(library);
        GTEST_SKIP() << "no ICMP socket may be opened here (error " << sys::GetLastError()
                     << "): run as root, or allow the group in net.ipv4.ping_group_range";
    }
    sys::HANDLE event = NewEvent();
    ASSERT_NE(event, nullptr);

    sys::SetLastError(0);
    ExpectInvalidHandle(close(event), "an event closed as an ICMP handle");
    EXPECT_TRUE(sys::SetEvent(event)) << "the event is still open";
    EXPECT_TRUE(close(icmp));
    ExpectInvalidHandle(close(icmp), "ICMP handle closed twice");
    char reply[64] = {};
    sys::SetLastError(0);
    EXPECT_EQ(send(icmp, 0x0100007F, nullptr, 0, nullptr, reply, sizeof reply, 1), 0u);
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_INVALID_HANDLE);

    EXPECT_TRUE(sys::CloseHandle(event));
    sys::FreeLibrary(library);
}

// The program is found by name in the search path, gets the command line's words as its
// arguments, runs in a session of its own with no terminal, and has ended once the wait
// returns: what it wrote is complete by then.
TEST(Processes, AProgramStartsHiddenWithItsArgumentsAndTheWaitOutlastsIt) {
    char pattern[] = "/tmp/corvane-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path directory(pattern);
    const std::filesystem::path copy = directory / "stat";
    const std::string line = "cp  /proc/self/stat\t" + copy.string();

    sys::PROCESS_INFORMATION process{};
    ASSERT_TRUE(Start(std::u16string(line.begin(), line.end()), process)) << sys::GetLastError();
    EXPECT_EQ(sys::WaitForSingleObject(process.hProcess, sys::INFINITE), sys::WAIT_OBJECT_0);
    // A finished program stays signalled.
    EXPECT_EQ(sys::WaitForSingleObject(process.hProcess, sys::INFINITE), sys::WAIT_OBJECT_0);
    EXPECT_TRUE(sys::CloseHandle(process.hProcess));
    if (process.hThread != nullptr) {
        EXPECT_TRUE(sys::CloseHandle(process.hThread));
    }

    std::ifstream file(copy);
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(directory);
    // "pid (comm) state ppid pgrp session tty_nr ..."
    const std::size_t close = stat.rfind(')');
    ASSERT_NE(close, std::string::npos) << stat;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, group = 0, session = 0, terminal = -1;
    fields >> state >> parent >> group >> session >> terminal;
    EXPECT_EQ(std::stol(stat), static_cast<long>(process.dwProcessId));
    EXPECT_EQ(parent, static_cast<long>(getpid()));
    EXPECT_EQ(session, static_cast<long>(process.dwProcessId));
    EXPECT_EQ(terminal, 0);
}

TEST(Processes, AMissingProgramFailsWithoutAHandle) {
    sys::PROCESS_INFORMATION process{};
    sys::SetLastError(0);
    EXPECT_FALSE(Start(u"corvane-no-such-program --flag", process));
    EXPECT_EQ(sys::GetLastError(), sys::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(process.hProcess, nullptr);
    EXPECT_EQ(process.hThread, nullptr);
}

}  // namespace
