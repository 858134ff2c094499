#pragma once

// The entry points behind the built-in modules, the same on every platform: each has the
// type of the system call it stands for, in the program's own records and types (sys/).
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
#include "sys/thread.h"
#include "sys/winsock.h"

namespace sys::platform {


int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int getaddrinfo(const char* nodeName, const char* serviceName, const ADDRINFOA* hints, ADDRINFOA** result);
void freeaddrinfo(ADDRINFOA* list);
HOSTENT* gethostbyname(const char* name);
HOSTENT* gethostbyaddr(const char* addr, int len, int type);
int gethostname(char* name, int nameLength);
std::uint32_t inet_addr(const char* text);

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, void* arguments);
int WideCharToMultiByte(unsigned codePage, DWORD flags, LPCWSTR wide, int wideLength, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefaultChar);
int MultiByteToWideChar(unsigned codePage, DWORD flags, const char* bytes, int byteLength, LPWSTR out,
                        int outSize);
BOOL GetVersionExW(OSVERSIONINFOW* info);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes, void* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, LPCWSTR currentDirectory,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL CloseHandle(HANDLE object);
void SetThreadCancelEvent(HANDLE event);
bool ThreadCancelled();
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE* handler, BOOL add);
HANDLE CreateThread(void* threadAttributes, std::size_t stackSize, LPTHREAD_START_ROUTINE* startAddress,
                    void* parameter, DWORD creationFlags, DWORD* threadId);

HANDLE GetStdHandle(DWORD stdHandle);
BOOL GetConsoleMode(HANDLE console, DWORD* mode);
BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD charsToWrite, DWORD* charsWritten, void* reserved);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped);

HANDLE IcmpCreateFile();
DWORD IcmpSendEcho(HANDLE icmpHandle, IPAddr destination, void* requestData, WORD requestSize,
                   IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize, DWORD timeout);
BOOL IcmpCloseHandle(HANDLE icmpHandle);
std::uint64_t IcmpLastRoundTripMicroseconds();
DWORD IcmpLastNextHopMtu();
HANDLE Icmp6CreateFile();
DWORD Icmp6SendEcho2(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE* apcRoutine, void* apcContext,
                     SOCKADDR_IN6* sourceAddress, SOCKADDR_IN6* destinationAddress, void* requestData,
                     WORD requestSize, IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize,
                     DWORD timeout);
DWORD Icmp6ParseReplies(void* replyBuffer, DWORD replySize);
DWORD GetAdaptersAddresses(DWORD family, DWORD flags, void* reserved, IP_ADAPTER_ADDRESSES* addresses,
                           DWORD* sizePointer);

DNS_STATUS DnsQuery_W(LPCWSTR name, WORD type, DWORD options, void* extra, DNS_RECORD** results, void* reserved);
void DnsRecordListFree(DNS_RECORD* list, DNS_FREE_TYPE freeType);

}  // namespace sys::platform
