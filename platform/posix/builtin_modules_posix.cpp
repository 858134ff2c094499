#include "platform/posix/posix_impl.h"
#include "sys/module_table.h"

namespace sys {

std::vector<std::pair<std::u16string, ModuleEntries>> BuiltinModules() {
    return {
        {kKernelModule,
         {
             {"CloseHandle", AsFarProc(&posix::CloseHandle)},
             {"CreateEventW", AsFarProc(&posix::CreateEventW)},
             {"CreateProcessW", AsFarProc(&posix::CreateProcessW)},
             {"CreateThread", AsFarProc(&posix::CreateThread)},
             {"FormatMessageW", AsFarProc(&posix::FormatMessageW)},
             {"GetConsoleMode", AsFarProc(&posix::GetConsoleMode)},
             {"GetStdHandle", AsFarProc(&posix::GetStdHandle)},
             {"GetVersionExW", AsFarProc(&posix::GetVersionExW)},
             {"MultiByteToWideChar", AsFarProc(&posix::MultiByteToWideChar)},
             {"QueryPerformanceCounter", AsFarProc(&posix::QueryPerformanceCounter)},
             {"QueryPerformanceFrequency", AsFarProc(&posix::QueryPerformanceFrequency)},
             {"SetConsoleCtrlHandler", AsFarProc(&posix::SetConsoleCtrlHandler)},
             {"SetEvent", AsFarProc(&posix::SetEvent)},
             {"SetThreadCancelEvent", AsFarProc(&posix::SetThreadCancelEvent)},
             {"ThreadCancelled", AsFarProc(&posix::ThreadCancelled)},
             {"WaitForSingleObject", AsFarProc(&posix::WaitForSingleObject)},
             {"WideCharToMultiByte", AsFarProc(&posix::WideCharToMultiByte)},
             {"WriteConsoleW", AsFarProc(&posix::WriteConsoleW)},
             {"WriteFile", AsFarProc(&posix::WriteFile)},
         }},
        {kSocketModule,
         {
             {"WSACleanup", AsFarProc(&posix::WSACleanup)},
             {"WSAStartup", AsFarProc(&posix::WSAStartup)},
             {"freeaddrinfo", AsFarProc(&posix::freeaddrinfo)},
             {"getaddrinfo", AsFarProc(&posix::getaddrinfo)},
             {"gethostbyaddr", AsFarProc(&posix::gethostbyaddr)},
             {"gethostbyname", AsFarProc(&posix::gethostbyname)},
             {"gethostname", AsFarProc(&posix::gethostname)},
             {"inet_addr", AsFarProc(&posix::inet_addr)},
         }},
        {kIphlpapiModule,
         {
             {"IcmpCloseHandle", AsFarProc(&posix::IcmpCloseHandle)},
             {"IcmpCreateFile", AsFarProc(&posix::IcmpCreateFile)},
             {"IcmpSendEcho", AsFarProc(&posix::IcmpSendEcho)},
         }},
        {kDnsApiModule,
         {
             {"DnsQuery_W", AsFarProc(&posix::DnsQuery_W)},
             {"DnsRecordListFree", AsFarProc(&posix::DnsRecordListFree)},
         }},
    };
}

}  // namespace sys
