#include "sys/message_table.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sys/errors.h"

namespace sys {

namespace {

// Several spaces share numbers (Windows Sockets name errors and IP status codes both use
// 11001 to 11004), so a text that covers both meanings stands under such a number.
constexpr std::pair<DWORD, const char16_t*> kMessages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
#if defined(_WIN32)
    {ERROR_ACCESS_DENIED, u"Access is denied."},
#else
    // Sending ICMP echo is the one place the program meets this code on Linux, so its text
    // says how to allow it there.
    {ERROR_ACCESS_DENIED,
     u"Access is denied. To allow ICMP echo, add your group to the sysctl net.ipv4.ping_group_range, "
     u"or give the program the CAP_NET_RAW capability."},
#endif
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory is available to complete this operation."},
    {ERROR_OUTOFMEMORY, u"Not enough memory is available to complete this operation."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_UNEXP_NET_ERR, u"An unexpected network error occurred."},
    {ERROR_NETWORK_ACCESS_DENIED,
     u"Network access is denied: a firewall rule on this computer refused the packet before it was sent."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, u"The name is not a valid DNS name."},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
    {ERROR_MR_MID_NOT_FOUND, u"No message text is known for this code."},
    {ERROR_INVALID_FLAGS, u"Invalid flags."},
    {ERROR_NO_UNICODE_TRANSLATION, u"The text contains characters that cannot be translated."},
    {ERROR_CANCELLED, u"The operation was canceled by the user."},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
    {WSAEINTR, u"The wait was interrupted."},
    {WSAEACCES, u"Access to the socket was denied."},
    {WSAEFAULT, u"The system detected an invalid pointer address."},
    {WSAEINVAL, u"An invalid argument was supplied."},
    {WSAEMFILE, u"Too many sockets are open."},
    {WSAEWOULDBLOCK, u"The operation is under way and has not completed yet."},
    {WSAENOTSOCK, u"The handle is not a socket."},
    {WSAEMSGSIZE, u"The message was larger than the socket can send."},
    {WSAENOPROTOOPT, u"The system does not support a socket option that this operation needs."},
    {WSAESOCKTNOSUPPORT, u"The support for the specified socket type does not exist."},
    {WSAEAFNOSUPPORT, u"An address incompatible with the requested protocol was used."},
    {WSAEADDRNOTAVAIL, u"The address is not valid in its context."},
    {WSAENETDOWN, u"The network is down."},
    {WSAENETUNREACH, u"The network cannot be reached."},
    {WSAECONNRESET, u"The connection was reset by the remote host."},
    {WSAENOBUFS, u"Not enough buffer space was available for the socket operation."},
    {WSAETIMEDOUT, u"The connection attempt timed out."},
    {WSAECONNREFUSED, u"The connection was refused."},
    {WSAEHOSTUNREACH, u"The host cannot be reached: there is no route to it."},
    {WSASYSNOTREADY, u"The network subsystem is unavailable."},
    {WSAVERNOTSUPPORTED, u"The requested Windows Sockets version is not supported."},
    {WSANOTINITIALISED, u"The socket layer has not been started."},
    {WSATYPE_NOT_FOUND, u"The specified class was not found."},
    {WSAHOST_NOT_FOUND, u"No such host is known."},
    {WSATRY_AGAIN, u"The name could not be resolved for now (a temporary failure); try again later."},
    {WSANO_RECOVERY, u"A nonrecoverable error occurred during a database lookup."},
    {WSANO_DATA, u"The requested name is valid, but no data of the requested type was found."},
    {IP_DEST_PORT_UNREACHABLE, u"Destination port unreachable."},
    {IP_NO_RESOURCES, u"Not enough resources were available for the request."},
    {IP_BAD_OPTION, u"A bad IP option was specified."},
    {IP_HW_ERROR, u"A hardware error occurred."},
    {IP_PACKET_TOO_BIG, u"The packet was too big."},
    {IP_REQ_TIMED_OUT, u"Request timed out."},
    {IP_BAD_REQ, u"A bad request."},
    {IP_BAD_ROUTE, u"A bad route."},
    {IP_TTL_EXPIRED_TRANSIT, u"TTL expired in transit."},
    {IP_TTL_EXPIRED_REASSEM, u"TTL expired during reassembly."},
    {IP_PARAM_PROBLEM, u"A parameter problem."},
    {IP_SOURCE_QUENCH, u"Datagrams are arriving too fast to be processed and datagrams may have been discarded."},
    {IP_BAD_DESTINATION, u"A bad destination was specified."},
    {IP_DEST_UNREACHABLE, u"Destination unreachable."},
    {IP_TIME_EXCEEDED, u"Time exceeded."},
    {IP_BAD_HEADER, u"A bad IP header."},
    {IP_UNRECOGNIZED_NEXT_HEADER, u"The next header was not recognized."},
    {IP_ICMP_ERROR, u"An ICMP error."},
    {IP_DEST_SCOPE_MISMATCH, u"Destination scope mismatch: the destination is beyond the source address's scope."},
    {IP_GENERAL_FAILURE, u"General failure."},
    {DNS_ERROR_RCODE_FORMAT_ERROR, u"DNS server unable to interpret format."},
    {DNS_ERROR_RCODE_SERVER_FAILURE, u"DNS server failure."},
    {DNS_ERROR_RCODE_NAME_ERROR, u"DNS name does not exist."},
    {DNS_ERROR_RCODE_NOT_IMPLEMENTED, u"DNS request not supported by name server."},
    {DNS_ERROR_RCODE_REFUSED, u"DNS operation refused."},
    {DNS_ERROR_RCODE_YXDOMAIN, u"DNS name that ought not exist, does exist."},
    {DNS_ERROR_RCODE_YXRRSET, u"DNS RR set that ought not exist, does exist."},
    {DNS_ERROR_RCODE_NXRRSET, u"DNS RR set that ought to exist, does not exist."},
    {DNS_ERROR_RCODE_NOTAUTH, u"DNS server not authoritative for zone."},
    {DNS_ERROR_RCODE_NOTZONE, u"DNS name in update or prereq is not in zone."},
    {DNS_INFO_NO_RECORDS, u"No records found for given DNS query."},
    {DNS_ERROR_BAD_PACKET, u"Bad DNS packet."},
    {DNS_ERROR_NO_DNS_SERVERS, u"No DNS servers configured for local system."},
};

constexpr auto SortedMessages() {
    std::array<std::pair<DWORD, const char16_t*>, std::size(kMessages)> sorted{};
    std::copy(std::begin(kMessages), std::end(kMessages), sorted.begin());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return sorted;
}

constexpr auto kSortedMessages = SortedMessages();

static_assert(std::adjacent_find(kSortedMessages.begin(), kSortedMessages.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; })
                      == kSortedMessages.end(),
              "one text per code");

}  // namespace

const char16_t* MessageTableText(DWORD code) {
    auto it = std::lower_bound(kSortedMessages.begin(), kSortedMessages.end(), code,
                               [](const auto& entry, DWORD value) { return entry.first < value; });
    return it != kSortedMessages.end() && it->first == code ? it->second : nullptr;
}

}  // namespace sys
