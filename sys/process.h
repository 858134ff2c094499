#pragma once

// Starting another program hidden and waiting for it. The command line is split into
// arguments at blanks and handed to the program as such: no shell ever reads it.

#include <string>

#include "sys/types.h"

namespace sys {

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr WORD SW_HIDE = 0;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

struct STARTUPINFOW {
    DWORD cb;
    DWORD dwFlags;
    WORD wShowWindow;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Without an application name the program is looked up by name in the search path; with
// one, that file is started. A hidden start gives it no terminal (its output goes nowhere).
// FALSE with the last error when it cannot start.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes, void* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, LPCWSTR currentDirectory,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// The system command that flushes the DNS client cache of this platform.
extern const WCHAR kFlushDnsCommandLine[];

// The program behind that command, as CreateProcessW's application name: on Windows the full
// path of ipconfig.exe in the system folder, since the search path looks in the program's
// own folder and the current folder first; empty on Linux, where resolvectl is found on the
// search path. False when the platform cannot say where its program is (the flush is not
// run then).
bool FlushDnsApplicationName(std::u16string& name);

// Marks this process as a running Corvane for as long as it runs, so that the Windows
// installer can refuse to replace programs in use: a named mutex, "Corvane.Running", that
// the system closes when the process ends (packaging/windows/corvane.nsi looks for it).
// Nothing on Linux, where the package manager replaces running programs safely.
void AnnounceRunningProgram();

// How long Clear Cache waits for the flush command. One that has not ended by then is left
// to finish on its own, so a hung command cannot freeze the window.
inline constexpr DWORD kFlushWaitMilliseconds = 10000;

}  // namespace sys
