#include "cli/destination.h"

#include "cli/cli_support.h"
#include "cli/json_output.h"
#include "cli/terminal_text.h"
#include "core/host_address.h"
#include "core/host_name.h"
#include "core/system_text.h"
#include "core/text_format.h"
#include "icmp/icmp_echo.h"
#include "sys/errors.h"

namespace corvane::cli {

namespace {

struct StartFailure {
    sys::DWORD code = 0;
    std::u16string text;  // the Error line's text, without the code
};

void ReportStartFailure(const CommandLine& line, const char* command, const std::u16string& host,
                        const StartFailure& failure) {
    if (line.json) {
        JsonLines lines;
        lines.Start(command, &host);
        WriteStartFailure(lines, command, failure.code, failure.text);
        return;
    }
    Print(Stream::Output, TerminalText(u"Error: " + failure.text + u" (" + Decimal(failure.code) + u")\r\n"));
}

// TCP and UDP probes need no ICMP echo, so with them the echo's check is not made.
std::optional<StartFailure> FindIpv6Destination(const std::u16string& host, Destination& destination,
                                                bool transport) {
    destination.ipv6 = ResolveHostAddress6(host.c_str());
    if (!destination.ipv6) {
        const sys::DWORD code = sys::GetLastError();
        return StartFailure{code, SystemMessageLine(code)};
    }
    // Where the system has no IPv6 echo at all (as under Wine, whose functions are stubs),
    // one line says so instead of the same failure for every echo or hop. Access denied
    // stays the echoes' own line, as over IPv4, which tells how to allow them.
    CIcmp6Api binding;
    if (!transport && !CanSendIcmp6Echo(binding)) {
        const sys::DWORD code = sys::GetLastError();
        if (code != sys::ERROR_ACCESS_DENIED) {
            return StartFailure{code, SystemMessageLine(code)};
        }
    }
    return std::nullopt;
}

// A host without IPv4 addresses runs as it always has (each echo or probe fails with the
// resolver's code), unless IPv6 would have reached it.
std::optional<StartFailure> FindIpv4Destination(const std::u16string& host, Destination& destination) {
    if (const auto address = ResolveHostAddress(host.c_str())) {
        destination.ipv4 = address->address;
        return std::nullopt;
    }
    const sys::DWORD code = sys::GetLastError();
    destination.ipv4Error = code;
    if (!ResolveHostAddress6(host.c_str())) {
        return std::nullopt;
    }
    return StartFailure{code, SystemMessageLine(code) + u" The host has IPv6 addresses only: use -6."};
}

// The line where the system lacks what a kind of probe needs.
std::u16string MissingMethodText(bool tcp, bool hops) {
    if (tcp) {
        return hops ? u"This system does not report the router whose ICMP error ends a TCP connect, which a TCP trace "
                      u"needs (TCP_FAIL_CONNECT_ON_ICMP_ERROR and TCP_ICMP_ERROR_INFO: Windows 10 version 2004 or "
                      u"later, Linux 5.8 or later)."
                    : u"This system cannot make TCP probes.";
    }
    return u"This system does not report ICMP errors on a UDP socket (IP_RECVERR), which UDP probes need.";
}

}  // namespace

std::optional<ProbeTarget> PrepareTransportTarget(const CommandLine& line, std::u16string host, const char* command,
                                                  const Destination& destination, bool hops) {
    if (!line.tcp && !line.udp) {
        return std::nullopt;
    }
    ProbeTarget target;
    target.kind = line.tcp ? ProbeKind::Tcp : ProbeKind::Udp;
    target.port = static_cast<std::uint16_t>(line.port.value_or(line.tcp ? kDefaultTcpPort : kDefaultUdpPort));
    target.payloadBytes = static_cast<sys::WORD>(line.payloadBytes);
    if (destination.ipv6) {
        target.address = IpAddress::FromV6(destination.ipv6->sin6_addr.u.Byte, destination.ipv6->sin6_scope_id);
    } else if (destination.ipv4) {
        target.address = IpAddress::FromV4(*destination.ipv4);
    } else {
        // The host's one look-up found no address: the probes have nowhere to go.
        NormalizeHostName(host);
        ReportStartFailure(line, command, host,
                           StartFailure{destination.ipv4Error, SystemMessageLine(destination.ipv4Error)});
        return std::nullopt;
    }
    sys::DWORD error = 0;
    if (!MakeProber(target, hops, error)) {
        NormalizeHostName(host);
        const std::u16string text =
            error == sys::ERROR_NOT_SUPPORTED ? MissingMethodText(line.tcp, hops) : SystemMessageLine(error);
        ReportStartFailure(line, command, host, StartFailure{error, text});
        return std::nullopt;
    }
    return target;
}

std::optional<Destination> PrepareDestination(const CommandLine& line, std::u16string host, const char* command) {
    NormalizeHostName(host);
    Destination destination;
    const std::optional<StartFailure> failure =
        line.family == Family::V6 ? FindIpv6Destination(host, destination, line.tcp || line.udp)
                                  : FindIpv4Destination(host, destination);
    if (failure) {
        ReportStartFailure(line, command, host, *failure);
        return std::nullopt;
    }
    return destination;
}

std::optional<sys::DWORD> ResolveIpv4Destination(const CommandLine& line, std::u16string host, const char* command) {
    NormalizeHostName(host);
    if (const auto address = ResolveHostAddress(host.c_str())) {
        return address->address;
    }
    const sys::DWORD code = sys::GetLastError();
    ReportStartFailure(line, command, host, StartFailure{code, SystemMessageLine(code)});
    return std::nullopt;
}

}  // namespace corvane::cli
