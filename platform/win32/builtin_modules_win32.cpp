#include "platform/win32/win32_impl.h"
#include "sys/module_table.h"

namespace sys {

std::vector<std::pair<std::u16string, ModuleEntries>> BuiltinModules() {
    return {
        {kKernelModule,
         {
             {"CloseHandle", AsFarProc(&win32::CloseHandle)},
             {"CreateEventW", AsFarProc(&win32::CreateEventW)},
             {"CreateProcessW", AsFarProc(&win32::CreateProcessW)},
             {"CreateThread", AsFarProc(&win32::CreateThread)},
             {"FormatMessageW", AsFarProc(&win32::FormatMessageW)},
             {"GetConsoleMode", AsFarProc(&win32::GetConsoleMode)},
             {"GetStdHandle", AsFarProc(&win32::GetStdHandle)},
             {"GetVersionExW", AsFarProc(&win32::GetVersionExW)},
             {"MultiByteToWideChar", AsFarProc(&win32::MultiByteToWideChar)},
             {"QueryPerformanceCounter", AsFarProc(&win32::QueryPerformanceCounter)},
             {"QueryPerformanceFrequency", AsFarProc(&win32::QueryPerformanceFrequency)},
             {"SetConsoleCtrlHandler", AsFarProc(&win32::SetConsoleCtrlHandler)},
             {"SetEvent", AsFarProc(&win32::SetEvent)},
             {"SetThreadCancelEvent", AsFarProc(&win32::SetThreadCancelEvent)},
             {"ThreadCancelled", AsFarProc(&win32::ThreadCancelled)},
             {"WaitForSingleObject", AsFarProc(&win32::WaitForSingleObject)},
             {"WideCharToMultiByte", AsFarProc(&win32::WideCharToMultiByte)},
             {"WriteConsoleW", AsFarProc(&win32::WriteConsoleW)},
             {"WriteFile", AsFarProc(&win32::WriteFile)},
         }},
        {kSocketModule,
         {
             {"WSACleanup", AsFarProc(&win32::WSACleanup)},
             {"WSAStartup", AsFarProc(&win32::WSAStartup)},
             {"freeaddrinfo", AsFarProc(&win32::freeaddrinfo)},
             {"getaddrinfo", AsFarProc(&win32::getaddrinfo)},
             {"gethostbyaddr", AsFarProc(&win32::gethostbyaddr)},
             {"gethostbyname", AsFarProc(&win32::gethostbyname)},
             {"gethostname", AsFarProc(&win32::gethostname)},
             {"inet_addr", AsFarProc(&win32::inet_addr)},
         }},
        {kIphlpapiModule,
         {
             {"IcmpCloseHandle", AsFarProc(&win32::IcmpCloseHandle)},
             {"IcmpCreateFile", AsFarProc(&win32::IcmpCreateFile)},
             {"IcmpSendEcho", AsFarProc(&win32::IcmpSendEcho)},
         }},
        {kDnsApiModule,
         {
             {"DnsQuery_W", AsFarProc(&win32::DnsQuery_W)},
             {"DnsRecordListFree", AsFarProc(&win32::DnsRecordListFree)},
         }},
    };
}

}  // namespace sys
