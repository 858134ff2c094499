#pragma once

// The entry points behind the built-in modules, the same on every platform: each is
// declared with the type of the system call it stands for, taken from its declaration in
// sys/, never written out again, so the two cannot drift apart. A direct call (a sys::
// function) gives its own type, `decltype(sys::Name) Name;`; an entry the program binds at
// run time gives its PFN_ type, `PFN_Name Name;`. A platform file's definition that no
// longer matches is a new function without a declaration, which the build refuses (the
// missing-declaration warning on the layer's library, sys/CMakeLists.txt).
//
// The build's platform folder (platform/posix/ or platform/win32/) defines them in
// sys::platform, the module table hands them out by name (builtin_modules.cpp), and the
// sys:: functions reach them only through it.
//
// No system header is included here, so it may be included beside any sys/ header.

#include "sys/console.h"
#include "sys/dnsapi.h"
#include "sys/icmpapi.h"
#include "sys/iphlpapi.h"
#include "sys/kernel.h"
#include "sys/process.h"
#include "sys/sync.h"
#include "sys/terminal.h"
#include "sys/thread.h"
#include "sys/winsock.h"

namespace sys::platform {

// ws2_32.dll
decltype(sys::WSAStartup) WSAStartup;
decltype(sys::WSACleanup) WSACleanup;
decltype(sys::getaddrinfo) getaddrinfo;
decltype(sys::freeaddrinfo) freeaddrinfo;
decltype(sys::gethostbyname) gethostbyname;
decltype(sys::gethostbyaddr) gethostbyaddr;
decltype(sys::gethostname) gethostname;
decltype(sys::inet_addr) inet_addr;

decltype(sys::socket) socket;
decltype(sys::closesocket) closesocket;
decltype(sys::connect) connect;
decltype(sys::setsockopt) setsockopt;
decltype(sys::getsockopt) getsockopt;
decltype(sys::ioctlsocket) ioctlsocket;
decltype(sys::sendto) sendto;
decltype(sys::recvfrom) recvfrom;
decltype(sys::WSAPoll) WSAPoll;
decltype(sys::WSARecvMsg) WSARecvMsg;

// kernel32.dll
decltype(sys::FormatMessageW) FormatMessageW;
decltype(sys::WideCharToMultiByte) WideCharToMultiByte;
decltype(sys::MultiByteToWideChar) MultiByteToWideChar;
decltype(sys::GetVersionExW) GetVersionExW;
decltype(sys::QueryPerformanceFrequency) QueryPerformanceFrequency;
decltype(sys::QueryPerformanceCounter) QueryPerformanceCounter;

decltype(sys::CreateProcessW) CreateProcessW;
decltype(sys::WaitForSingleObject) WaitForSingleObject;
decltype(sys::CreateEventW) CreateEventW;
decltype(sys::SetEvent) SetEvent;
decltype(sys::CloseHandle) CloseHandle;
decltype(sys::SetThreadCancelEvent) SetThreadCancelEvent;
decltype(sys::ThreadCancelled) ThreadCancelled;
decltype(sys::SetConsoleCtrlHandler) SetConsoleCtrlHandler;
decltype(sys::CreateThread) CreateThread;

decltype(sys::GetStdHandle) GetStdHandle;
decltype(sys::GetConsoleMode) GetConsoleMode;
decltype(sys::WriteConsoleW) WriteConsoleW;
decltype(sys::WriteFile) WriteFile;

decltype(sys::SetConsoleMode) SetConsoleMode;
decltype(sys::GetConsoleScreenBufferInfo) GetConsoleScreenBufferInfo;
decltype(sys::GetNumberOfConsoleInputEvents) GetNumberOfConsoleInputEvents;
decltype(sys::ReadConsoleInputW) ReadConsoleInputW;

// Iphlpapi.dll
PFN_IcmpCreateFile IcmpCreateFile;
PFN_IcmpSendEcho IcmpSendEcho;
PFN_IcmpCloseHandle IcmpCloseHandle;
PFN_Icmp6CreateFile Icmp6CreateFile;
PFN_Icmp6SendEcho2 Icmp6SendEcho2;
PFN_Icmp6ParseReplies Icmp6ParseReplies;
PFN_IcmpLastRoundTripMicroseconds IcmpLastRoundTripMicroseconds;
PFN_IcmpLastNextHopMtu IcmpLastNextHopMtu;
PFN_GetAdaptersAddresses GetAdaptersAddresses;

// DNSAPI.dll
PFN_DnsQuery_W DnsQuery_W;
PFN_DnsRecordListFree DnsRecordListFree;

}  // namespace sys::platform
