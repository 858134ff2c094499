// The built-in modules: each entry point of the build's platform under the name of the
// Windows module and function it stands for.

#include "platform/builtin_entries.h"
#include "sys/module_table.h"

namespace sys {

std::vector<std::pair<std::u16string, ModuleEntries>> BuiltinModules() {
    return {
        {kKernelModule,
         {
             {"CloseHandle", AsFarProc(&platform::CloseHandle)},
             {"CreateEventW", AsFarProc(&platform::CreateEventW)},
             {"CreateProcessW", AsFarProc(&platform::CreateProcessW)},
             {"CreateThread", AsFarProc(&platform::CreateThread)},
             {"FormatMessageW", AsFarProc(&platform::FormatMessageW)},
             {"GetConsoleMode", AsFarProc(&platform::GetConsoleMode)},
             {"GetConsoleScreenBufferInfo", AsFarProc(&platform::GetConsoleScreenBufferInfo)},
             {"GetNumberOfConsoleInputEvents", AsFarProc(&platform::GetNumberOfConsoleInputEvents)},
             {"GetStdHandle", AsFarProc(&platform::GetStdHandle)},
             {"GetVersionExW", AsFarProc(&platform::GetVersionExW)},
             {"MultiByteToWideChar", AsFarProc(&platform::MultiByteToWideChar)},
             {"QueryPerformanceCounter", AsFarProc(&platform::QueryPerformanceCounter)},
             {"QueryPerformanceFrequency", AsFarProc(&platform::QueryPerformanceFrequency)},
             {"ReadConsoleInputW", AsFarProc(&platform::ReadConsoleInputW)},
             {"SetConsoleCtrlHandler", AsFarProc(&platform::SetConsoleCtrlHandler)},
             {"SetConsoleMode", AsFarProc(&platform::SetConsoleMode)},
             {"SetEvent", AsFarProc(&platform::SetEvent)},
             {"SetThreadCancelEvent", AsFarProc(&platform::SetThreadCancelEvent)},
             {"ThreadCancelled", AsFarProc(&platform::ThreadCancelled)},
             {"WaitForSingleObject", AsFarProc(&platform::WaitForSingleObject)},
             {"WideCharToMultiByte", AsFarProc(&platform::WideCharToMultiByte)},
             {"WriteConsoleW", AsFarProc(&platform::WriteConsoleW)},
             {"WriteFile", AsFarProc(&platform::WriteFile)},
         }},
        {kSocketModule,
         {
             {"WSACleanup", AsFarProc(&platform::WSACleanup)},
             {"WSAPoll", AsFarProc(&platform::WSAPoll)},
             {"WSARecvMsg", AsFarProc(&platform::WSARecvMsg)},
             {"WSAStartup", AsFarProc(&platform::WSAStartup)},
             {"closesocket", AsFarProc(&platform::closesocket)},
             {"connect", AsFarProc(&platform::connect)},
             {"freeaddrinfo", AsFarProc(&platform::freeaddrinfo)},
             {"getaddrinfo", AsFarProc(&platform::getaddrinfo)},
             {"gethostbyaddr", AsFarProc(&platform::gethostbyaddr)},
             {"gethostbyname", AsFarProc(&platform::gethostbyname)},
             {"gethostname", AsFarProc(&platform::gethostname)},
             {"getsockopt", AsFarProc(&platform::getsockopt)},
             {"inet_addr", AsFarProc(&platform::inet_addr)},
             {"ioctlsocket", AsFarProc(&platform::ioctlsocket)},
             {"recvfrom", AsFarProc(&platform::recvfrom)},
             {"sendto", AsFarProc(&platform::sendto)},
             {"setsockopt", AsFarProc(&platform::setsockopt)},
             {"socket", AsFarProc(&platform::socket)},
         }},
        {kIphlpapiModule,
         {
             {"GetAdaptersAddresses", AsFarProc(&platform::GetAdaptersAddresses)},
             {"Icmp6CreateFile", AsFarProc(&platform::Icmp6CreateFile)},
             {"Icmp6ParseReplies", AsFarProc(&platform::Icmp6ParseReplies)},
             {"Icmp6SendEcho2", AsFarProc(&platform::Icmp6SendEcho2)},
             {"IcmpCloseHandle", AsFarProc(&platform::IcmpCloseHandle)},
             {"IcmpCreateFile", AsFarProc(&platform::IcmpCreateFile)},
             {"IcmpLastNextHopMtu", AsFarProc(&platform::IcmpLastNextHopMtu)},
             {"IcmpLastRoundTripMicroseconds", AsFarProc(&platform::IcmpLastRoundTripMicroseconds)},
             {"IcmpSendEcho", AsFarProc(&platform::IcmpSendEcho)},
         }},
        {kDnsApiModule,
         {
             {"DnsQuery_W", AsFarProc(&platform::DnsQuery_W)},
             {"DnsRecordListFree", AsFarProc(&platform::DnsRecordListFree)},
         }},
    };
}

}  // namespace sys
