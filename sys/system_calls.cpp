// The direct system calls of the program. Each goes through the entry point that the
// module table holds for it under its own name, so the platform folder implements them
// all in one place (its BuiltinModules) and tests can replace one system outcome (a
// refused socket start-up, an old system version, a program that cannot start) without
// touching the callers. Only the last error and the message texts (last_error.cpp,
// format_message.cpp) are the layer's own, the same on every platform.

#include "sys/console.h"
#include "sys/kernel.h"
#include "sys/module_table.h"
#include "sys/process.h"
#include "sys/sync.h"
#include "sys/terminal.h"
#include "sys/thread.h"
#include "sys/winsock.h"

namespace sys {

namespace {

template <typename Fn>
Fn* Kernel(const char* name) {
    return reinterpret_cast<Fn*>(SystemEntry(kKernelModule, name));
}

template <typename Fn>
Fn* Sockets(const char* name) {
    return reinterpret_cast<Fn*>(SystemEntry(kSocketModule, name));
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
    return Sockets<decltype(WSAStartup)>("WSAStartup")(versionRequested, data);
}

int WSACleanup() {
    return Sockets<decltype(WSACleanup)>("WSACleanup")();
}

int getaddrinfo(const char* nodeName, const char* serviceName, const ADDRINFOA* hints, ADDRINFOA** result) {
    return Sockets<decltype(getaddrinfo)>("getaddrinfo")(nodeName, serviceName, hints, result);
}

void freeaddrinfo(ADDRINFOA* list) {
    Sockets<decltype(freeaddrinfo)>("freeaddrinfo")(list);
}

HOSTENT* gethostbyname(const char* name) {
    return Sockets<decltype(gethostbyname)>("gethostbyname")(name);
}

HOSTENT* gethostbyaddr(const char* addr, int len, int type) {
    return Sockets<decltype(gethostbyaddr)>("gethostbyaddr")(addr, len, type);
}

int gethostname(char* name, int nameLength) {
    return Sockets<decltype(gethostname)>("gethostname")(name, nameLength);
}

std::uint32_t inet_addr(const char* text) {
    return Sockets<decltype(inet_addr)>("inet_addr")(text);
}

SOCKET socket(int af, int type, int protocol) {
    return Sockets<decltype(socket)>("socket")(af, type, protocol);
}

int closesocket(SOCKET s) {
    return Sockets<decltype(closesocket)>("closesocket")(s);
}

int connect(SOCKET s, const SOCKADDR* name, int nameLength) {
    return Sockets<decltype(connect)>("connect")(s, name, nameLength);
}

int setsockopt(SOCKET s, int level, int optionName, const char* optionValue, int optionLength) {
    return Sockets<decltype(setsockopt)>("setsockopt")(s, level, optionName, optionValue, optionLength);
}

int getsockopt(SOCKET s, int level, int optionName, char* optionValue, int* optionLength) {
    return Sockets<decltype(getsockopt)>("getsockopt")(s, level, optionName, optionValue, optionLength);
}

int ioctlsocket(SOCKET s, long command, std::uint32_t* argument) {
    return Sockets<decltype(ioctlsocket)>("ioctlsocket")(s, command, argument);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const SOCKADDR* to, int toLength) {
    return Sockets<decltype(sendto)>("sendto")(s, buffer, length, flags, to, toLength);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, SOCKADDR* from, int* fromLength) {
    return Sockets<decltype(recvfrom)>("recvfrom")(s, buffer, length, flags, from, fromLength);
}

int WSAPoll(WSAPOLLFD* fds, DWORD count, int timeout) {
    return Sockets<decltype(WSAPoll)>("WSAPoll")(fds, count, timeout);
}

int WSARecvMsg(SOCKET s, WSAMSG* message, DWORD* bytesReceived) {
    return Sockets<decltype(WSARecvMsg)>("WSARecvMsg")(s, message, bytesReceived);
}

namespace {

constexpr std::size_t kCmsgAlign = alignof(WSACMSGHDR);

constexpr std::size_t CmsgAligned(std::size_t length) {
    return (length + kCmsgAlign - 1) & ~(kCmsgAlign - 1);
}

}  // namespace

const WSACMSGHDR* WsaCmsgFirst(const WSAMSG& message) {
    if (message.Control.buf == nullptr || message.Control.len < sizeof(WSACMSGHDR)) {
        return nullptr;
    }
    return reinterpret_cast<const WSACMSGHDR*>(message.Control.buf);
}

const WSACMSGHDR* WsaCmsgNext(const WSAMSG& message, const WSACMSGHDR* header) {
    if (header == nullptr) {
        return WsaCmsgFirst(message);
    }
    const char* start = message.Control.buf;
    const char* end = start + message.Control.len;
    const char* next = reinterpret_cast<const char*>(header) + CmsgAligned(header->cmsg_len);
    // A header whose length would step outside the control data, or not forward, ends the walk.
    if (header->cmsg_len < sizeof(WSACMSGHDR) || next + sizeof(WSACMSGHDR) > end) {
        return nullptr;
    }
    return reinterpret_cast<const WSACMSGHDR*>(next);
}

const BYTE* WsaCmsgData(const WSACMSGHDR* header) {
    return reinterpret_cast<const BYTE*>(header) + CmsgAligned(sizeof(WSACMSGHDR));
}

std::size_t WsaCmsgSpace(std::size_t dataLength) {
    return CmsgAligned(sizeof(WSACMSGHDR)) + CmsgAligned(dataLength);
}

WORD ntohs(WORD netValue) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&netValue);
    return static_cast<WORD>((bytes[0] << 8) | bytes[1]);
}

int WideCharToMultiByte(unsigned codePage, DWORD flags, LPCWSTR wide, int wideLength, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefaultChar) {
    return Kernel<decltype(WideCharToMultiByte)>("WideCharToMultiByte")(codePage, flags, wide, wideLength, out,
                                                                        outSize, defaultChar, usedDefaultChar);
}

int MultiByteToWideChar(unsigned codePage, DWORD flags, const char* bytes, int byteLength, LPWSTR out,
                        int outSize) {
    return Kernel<decltype(MultiByteToWideChar)>("MultiByteToWideChar")(codePage, flags, bytes, byteLength, out,
                                                                        outSize);
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    return Kernel<decltype(GetVersionExW)>("GetVersionExW")(info);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    return Kernel<decltype(QueryPerformanceFrequency)>("QueryPerformanceFrequency")(frequency);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    return Kernel<decltype(QueryPerformanceCounter)>("QueryPerformanceCounter")(count);
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes, void* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, LPCWSTR currentDirectory,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
    return Kernel<decltype(CreateProcessW)>("CreateProcessW")(applicationName, commandLine, processAttributes,
                                                              threadAttributes, inheritHandles, creationFlags,
                                                              environment, currentDirectory, startupInfo,
                                                              processInformation);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return Kernel<decltype(WaitForSingleObject)>("WaitForSingleObject")(object, milliseconds);
}

HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    return Kernel<decltype(CreateEventW)>("CreateEventW")(securityAttributes, manualReset, initialState, name);
}

BOOL SetEvent(HANDLE event) {
    return Kernel<decltype(SetEvent)>("SetEvent")(event);
}

BOOL CloseHandle(HANDLE object) {
    return Kernel<decltype(CloseHandle)>("CloseHandle")(object);
}

void SetThreadCancelEvent(HANDLE event) {
    Kernel<decltype(SetThreadCancelEvent)>("SetThreadCancelEvent")(event);
}

bool ThreadCancelled() {
    return Kernel<decltype(ThreadCancelled)>("ThreadCancelled")();
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE* handler, BOOL add) {
    return Kernel<decltype(SetConsoleCtrlHandler)>("SetConsoleCtrlHandler")(handler, add);
}

HANDLE CreateThread(void* threadAttributes, std::size_t stackSize, LPTHREAD_START_ROUTINE* startAddress,
                    void* parameter, DWORD creationFlags, DWORD* threadId) {
    return Kernel<decltype(CreateThread)>("CreateThread")(threadAttributes, stackSize, startAddress, parameter,
                                                          creationFlags, threadId);
}

HANDLE GetStdHandle(DWORD stdHandle) {
    return Kernel<decltype(GetStdHandle)>("GetStdHandle")(stdHandle);
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
    return Kernel<decltype(GetConsoleMode)>("GetConsoleMode")(console, mode);
}

BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD charsToWrite, DWORD* charsWritten, void* reserved) {
    return Kernel<decltype(WriteConsoleW)>("WriteConsoleW")(console, buffer, charsToWrite, charsWritten, reserved);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped) {
    return Kernel<decltype(WriteFile)>("WriteFile")(file, buffer, bytesToWrite, bytesWritten, overlapped);
}

BOOL SetConsoleMode(HANDLE console, DWORD mode) {
    return Kernel<decltype(SetConsoleMode)>("SetConsoleMode")(console, mode);
}

BOOL GetConsoleScreenBufferInfo(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
    return Kernel<decltype(GetConsoleScreenBufferInfo)>("GetConsoleScreenBufferInfo")(console, info);
}

BOOL GetNumberOfConsoleInputEvents(HANDLE console, DWORD* count) {
    return Kernel<decltype(GetNumberOfConsoleInputEvents)>("GetNumberOfConsoleInputEvents")(console, count);
}

BOOL ReadConsoleInputW(HANDLE console, INPUT_RECORD* buffer, DWORD length, DWORD* read) {
    return Kernel<decltype(ReadConsoleInputW)>("ReadConsoleInputW")(console, buffer, length, read);
}

}  // namespace sys
